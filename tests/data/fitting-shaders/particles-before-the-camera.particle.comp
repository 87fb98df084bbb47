#version 450
// Every particle on a grid just in front of the camera, opaque: whatever the view, they fill it.
layout(local_size_x = 256) in;

struct ParticleRecord {
    vec4 position;
    vec4 velocity;
    vec4 state;
};

layout(set = 0, binding = 0) uniform ObjectUniforms {
    vec4 color;
    mat4 model;
    mat4 normalMatrix;
    mat4 viewProjection;
    vec4 cameraPosition;
    vec4 material;
    int displayNormals;
    int displayTexCoords;
    int isWater;
    int waterDetail;
    float time;
} object;

layout(set = 0, binding = 5) buffer Particles {
    ParticleRecord particles[];
};

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= 100000u) {
        return;
    }
    vec2 grid = vec2(float(i % 316u), float(i / 316u)) / 316.0 * 1.8 - 0.9;
    vec4 world = inverse(object.viewProjection) * vec4(grid, 0.2, 1.0);
    particles[i].position = vec4(world.xyz / world.w, 1.0);
    // No mist, full sparkle, and a fade that saturates the point's opacity.
    particles[i].state = vec4(0.0, 0.0, 4.0, 1.0);
}
