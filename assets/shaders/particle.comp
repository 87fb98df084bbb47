#version 450

layout(local_size_x = 256) in;

struct ParticleRecord {
    vec4 position;
    vec4 velocity;
    vec4 state;
};

#include "objectUniforms.glsl"

layout(set = 0, binding = 5) buffer Particles {
    ParticleRecord particles[];
};

const uint particleCount = 100000u;
const vec3 spring = vec3(0.0, -0.5, 3.0); // the middle of the pond
const float gravity = 3.2;

float hash(uint n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    return float(n & 0x7fffffffu) / float(0x7fffffff);
}

// A spring in the middle of the pond throws droplets up; they arc back down, drift with the breeze, turn
// into mist on the water and rise again from the spring. Where a particle is on that cycle follows from the
// time alone, so every frame is consistent however long the previous one took.
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= particleCount) {
        return;
    }
    ParticleRecord particle = particles[i];
    float angle = hash(i * 7u + 1u) * 6.2831853;
    float spread = 0.15 + 0.55 * hash(i * 11u + 2u) * hash(i * 13u + 3u);
    // The start data's vertical speeds (0 to 0.02) pick how high each droplet flies.
    float rise = 2.6 + particle.velocity.y * 75.0 + hash(i * 17u + 4u) * 0.4;
    vec3 launch = vec3(cos(angle) * spread, rise, sin(angle) * spread);
    float flight = 2.0 * rise / gravity;
    float mistTime = 0.5 + hash(i * 19u + 5u) * 0.9;
    float period = flight + mistTime;
    float age = mod(object.time + hash(i * 23u + 6u) * period, period);

    vec3 origin = spring + vec3(cos(angle), 0.0, sin(angle)) * 0.06 * hash(i * 29u + 7u);
    vec3 breeze = vec3(0.35, 0.0, particle.velocity.z * 6.0) * (0.6 + 0.4 * sin(object.time * 0.7 + angle));
    vec3 position;
    float mist = 0.0;
    float fade = 1.0;
    if (age < flight) {
        position = origin + launch * age + breeze * age * age * 0.25;
        position.y -= 0.5 * gravity * age * age;
        fade = smoothstep(0.0, 0.15, age);
    } else {
        float since = age - flight;
        vec3 landing = origin + launch * flight + breeze * flight * flight * 0.25;
        landing.y = spring.y;
        position = landing + vec3(cos(angle * 3.0), 0.0, sin(angle * 3.0)) * spread * 0.5 * since;
        position.y += 0.05 + 0.45 * since;
        mist = 1.0;
        fade = 1.0 - since / mistTime;
    }
    particle.position = vec4(position, 1.0);
    particle.state = vec4(age, mist, fade, hash(i * 31u + 8u));
    particles[i] = particle;
}
