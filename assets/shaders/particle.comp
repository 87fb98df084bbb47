#version 450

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

const uint particleCount = 100000u;
const float waterLevel = -0.48;
const float gravity = 2.2;

float hash(uint n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    return float(n & 0x7fffffffu) / float(0x7fffffff);
}

// Each particle falls from the cliff top along a ballistic arc, splashes into the pool as rising mist and
// starts again; where it is on that cycle follows from the time alone, so every frame is consistent.
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= particleCount) {
        return;
    }
    ParticleRecord particle = particles[i];
    float column = float(i % 100u);
    float row = float(i / 100u);
    vec3 origin = vec3(column / 99.0 - 0.5, 5.0, row / 999.0 * 0.2 - 0.1);

    float period = 2.6 + hash(i * 3u + 1u) * 1.4;
    float age = mod(object.time + hash(i * 7u + 5u) * period, period);
    vec3 launch = vec3((hash(i * 11u + 2u) - 0.5) * 0.35, particle.velocity.y * 40.0, particle.velocity.z * 55.0);

    vec3 position = origin + launch * age + vec3(0.0, -0.5 * gravity * age * age, 0.0);
    position.x += origin.x * age * 0.35 + sin(object.time * 1.7 + row * 0.05) * 0.03 * age;
    float fade = 1.0;
    float mist = 0.0;
    if (position.y < waterLevel) {
        // Time since touching the water: the droplet turns into spray drifting up and out.
        float fallTime = (launch.y + sqrt(launch.y * launch.y + 2.0 * gravity * (origin.y - waterLevel))) / gravity;
        float since = age - fallTime;
        vec3 splash = origin + launch * fallTime;
        splash.x += origin.x * fallTime * 0.35;
        float angle = hash(i * 13u + 7u) * 6.2831853;
        float spread = 0.25 + hash(i * 17u + 3u) * 0.6;
        position = vec3(splash.x + cos(angle) * spread * since, waterLevel + 0.35 * since * (1.2 - since),
                        splash.z + sin(angle) * spread * since * 0.6);
        mist = 1.0;
        fade = clamp(1.0 - since * 0.9, 0.0, 1.0);
    }
    particle.position = vec4(position, 1.0);
    particle.state = vec4(age, mist, fade, hash(i * 19u + 11u));
    particles[i] = particle;
}
