// The block every object's draw binds at set 0, binding 0: the object's colour and placement, the camera,
// its material and display switches, and the time. Its layout is the program's own (docs/shaders/ lists
// its fields and offsets); a shader that declares it larger is refused.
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
