#version 450
// A push-constant block in the compute pipeline, whose layout has no push-constant range.
layout(local_size_x = 256) in;
layout(push_constant) uniform Step { float seconds; } step;
struct ParticleRecord { vec4 position; vec4 velocity; vec4 state; };
layout(set = 0, binding = 5) buffer Particles { ParticleRecord particles[]; };
void main() { uint i = gl_GlobalInvocationID.x; if (i < 100000u) { particles[i].position.y += step.seconds; } }
