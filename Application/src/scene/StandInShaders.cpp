/*
 * Holds small GLSL programs that stand in for named scene shader files, and hands one out by the
 * file's path. The stages that transform a point splice in the text from objectUniformsGlsl(), so
 * their uniform block follows the shared declaration and not a copy kept here. The table is built
 * from the helper functions on the first lookup and then serves every later one.
 */
#include "StandInShaders.h"

#include <stdexcept>

#include "Particles.h"
#include "Scene.h"

namespace {

// Cells of 16 pixels on the screen: a stand-in is seen at once for what it is.
const char* const checkerFragment = R"(#version 450
layout(location = 0) out vec4 outColor;
void main() {
    vec2 cell = floor(gl_FragCoord.xy / 16.0);
    float odd = mod(cell.x + cell.y, 2.0);
    outColor = vec4(mix(vec3(1.0, 0.0, 1.0), vec3(0.25), odd), 1.0);
}
)";

std::string transformingVertex() {
    // GLSL wants #version ahead of all other code, so it is joined on before the generated block.
    return std::string("#version 450\n") + objectUniformsGlsl() + R"(layout(location = 0) in vec3 inPosition;
void main() {
    gl_Position = object.viewProjection * (object.model * vec4(inPosition, 1.0));
}
)";
}

// Hands the position on untransformed; flatEvaluation applies the matrices once the patch has been
// tessellated.
std::string passingVertex() {
    return R"(#version 450
layout(location = 0) in vec3 inPosition;
layout(location = 0) out vec3 controlPosition;
void main() {
    controlPosition = inPosition;
}
)";
}

// Levels of 1 keep each patch a single triangle. They belong to the whole patch, so one invocation
// sets them, while each invocation copies its own control point.
std::string flatControl() {
    return R"(#version 450
layout(vertices = 3) out;
layout(location = 0) in vec3 controlPosition[];
layout(location = 0) out vec3 evaluationPosition[];
void main() {
    evaluationPosition[gl_InvocationID] = controlPosition[gl_InvocationID];
    if (gl_InvocationID == 0) {
        gl_TessLevelOuter[0] = 1.0;
        gl_TessLevelOuter[1] = 1.0;
        gl_TessLevelOuter[2] = 1.0;
        gl_TessLevelInner[0] = 1.0;
    }
}
)";
}

// gl_TessCoord holds weights that add up to 1: at (1, 0, 0) the position is exactly
// evaluationPosition[0].
std::string flatEvaluation() {
    return std::string("#version 450\nlayout(triangles, equal_spacing, ccw) in;\n") + objectUniformsGlsl() +
           R"(layout(location = 0) in vec3 evaluationPosition[];
void main() {
    vec3 position = gl_TessCoord.x * evaluationPosition[0] + gl_TessCoord.y * evaluationPosition[1] +
                    gl_TessCoord.z * evaluationPosition[2];
    gl_Position = object.viewProjection * (object.model * vec4(position, 1.0));
}
)";
}

// Takes no vertex attributes: gl_VertexIndex picks the record from the storage buffer at binding
// 5.
std::string particleVertex() {
    return std::string("#version 450\n") + particleRecordGlsl + objectUniformsGlsl() +
           R"(layout(set = 0, binding = 5) readonly buffer Particles {
    ParticleRecord particles[];
};
void main() {
    gl_Position = object.viewProjection * (object.model * vec4(particles[gl_VertexIndex].position.xyz, 1.0));
    gl_PointSize = 1.0;
}
)";
}

std::string particleFragment() {
    return R"(#version 450
layout(location = 0) out vec4 outColor;
void main() {
    outColor = vec4(1.0, 0.0, 1.0, 1.0);
}
)";
}

// The particles stay where they are.
std::string stillSimulation() {
    return R"(#version 450
layout(local_size_x = 256) in;
void main() {
}
)";
}

const std::map<std::string, std::string>& standIns() {
    // Built once and never changed, so references into it stay valid until the program's statics
    // are destroyed.
    static const std::map<std::string, std::string> sources = {
        {"assets/shaders/texture.vert", transformingVertex()},
        {"assets/shaders/texture.frag", checkerFragment},
        {"assets/shaders/waterTexture.vert", passingVertex()},
        {"assets/shaders/water.tesc", flatControl()},
        {"assets/shaders/water.tese", flatEvaluation()},
        {"assets/shaders/waterTexture.frag", checkerFragment},
        {"assets/shaders/particle.comp", stillSimulation()},
        {"assets/shaders/textureParticle.vert", particleVertex()},
        {"assets/shaders/textureParticle.frag", particleFragment()},
    };
    return sources;
}

} // namespace

const std::string& standInShaderSource(const std::string& path) {
    const auto found = standIns().find(path);
    // The match is exact, so a path spelled otherwise, such as with a leading "./", throws.
    if (found == standIns().end()) {
        throw std::logic_error("no stand-in for " + path);
    }
    return found->second;
}
