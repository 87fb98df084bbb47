#version 450

struct ParticleRecord {
    vec4 position;
    vec4 velocity;
    vec4 state;
};

#include "objectUniforms.glsl"

layout(set = 0, binding = 5) readonly buffer Particles {
    ParticleRecord particles[];
};

layout(location = 0) out vec4 particleColor;

void main() {
    ParticleRecord particle = particles[gl_VertexIndex];
    vec4 world = object.model * vec4(particle.position.xyz, 1.0);
    gl_Position = object.viewProjection * world;
    gl_PointSize = 1.0;

    float mist = particle.state.y;
    float fade = particle.state.z;
    float sparkle = particle.state.w;
    vec3 falling = mix(vec3(0.78, 0.90, 0.95), vec3(1.0), sparkle * 0.6);
    vec3 spray = vec3(0.86, 0.95, 0.97);
    float distance = length(object.cameraPosition.xyz - world.xyz);
    // Far points merge into a soft veil, near ones stay crisp but faint.
    float alpha = mix(0.55, 0.35, mist) * fade * clamp(6.0 / (distance + 2.0), 0.25, 1.0);
    particleColor = vec4(mix(falling, spray, mist), alpha);
}
