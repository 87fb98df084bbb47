#version 450
// Four billion steps of a generator per fragment: the frame would take days.
layout(location = 5) in float haze;
layout(location = 0) out vec4 outColor;
void main() {
    uint n = uint(haze * 1000.0);
    for (uint i = 0u; i < 0xFFFFFFFFu; ++i) {
        n = n * 1664525u + 1013904223u;
    }
    outColor = vec4(float(n & 255u) / 255.0);
}
