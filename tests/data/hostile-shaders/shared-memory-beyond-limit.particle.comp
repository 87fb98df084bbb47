#version 450
// 1 MiB of shared variables per workgroup.
layout(local_size_x = 256) in;
struct ParticleRecord { vec4 position; vec4 velocity; vec4 state; };
layout(set = 0, binding = 5) buffer Particles { ParticleRecord particles[]; };
shared vec4 scratch[65536];
void main() {
    uint i = gl_GlobalInvocationID.x;
    scratch[gl_LocalInvocationIndex] = vec4(1.0);
    barrier();
    if (i < 100000u) { particles[i].position += scratch[(gl_LocalInvocationIndex + 1u) % 256u] * 0.0; }
}
