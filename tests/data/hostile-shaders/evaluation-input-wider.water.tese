#version 450
// Location 1 read as a vec4 where the control shader writes a vec3.
layout(triangles, equal_spacing, ccw) in;
layout(location = 0) in vec3 evaluationPosition[];
layout(location = 1) in vec4 evaluationNormal[];
layout(location = 0) out vec3 worldPosition;
void main() {
    worldPosition = gl_TessCoord.x * evaluationPosition[0] + gl_TessCoord.y * evaluationPosition[1] +
                    gl_TessCoord.z * evaluationPosition[2] + evaluationNormal[0].w;
    gl_Position = vec4(worldPosition, 1.0);
}
