#version 450
// 1024 x 2 invocations in one workgroup.
layout(local_size_x = 1024, local_size_y = 2) in;
struct ParticleRecord { vec4 position; vec4 velocity; vec4 state; };
layout(set = 0, binding = 5) buffer Particles { ParticleRecord particles[]; };
void main() { uint i = gl_GlobalInvocationID.x; if (i < 100000u) { particles[i].position.y += 0.01; } }
