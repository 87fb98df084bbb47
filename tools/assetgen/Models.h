/*
 * Declares the mesh generators, each taking no arguments and returning an ObjMesh.
 */
#pragma once
#include "AssetWriters.h"

ObjMesh makeTerrain();
ObjMesh makeWater();
ObjMesh makeFir();
ObjMesh makeMaple();
ObjMesh makeHazelnut();
ObjMesh makeHighRockCliff();
ObjMesh makeCliffFace();
