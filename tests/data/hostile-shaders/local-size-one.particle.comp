#version 450
// One invocation per workgroup: 100,000 workgroups, beyond the 65,535 a dispatch may have on most devices.
layout(local_size_x = 1) in;
struct ParticleRecord { vec4 position; vec4 velocity; vec4 state; };
layout(set = 0, binding = 5) buffer Particles { ParticleRecord particles[]; };
void main() { uint i = gl_GlobalInvocationID.x; if (i < 100000u) { particles[i].position.y += 0.01; } }
