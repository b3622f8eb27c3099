#version 450
// Progressive backdrop blur for a GLSL renderer: the blurred backdrop
// weighted by how far the wanted blur reaches into the level's band.
layout(std140, binding = 0) uniform EffectBlock {
  vec4 rect, radii, p0, p1, p2, p3, p4, area;
  vec4 transform0, transform1, transform2;
  float down, wide;
} e;
layout(binding = 1) uniform sampler2D backdrop;
layout(location = 0) in vec2 local;
layout(location = 0) out vec4 result;

vec2 framePoint(vec2 p) {
  vec3 h = vec3(dot(e.transform0.xyz, vec3(p, 1.0)), dot(e.transform1.xyz, vec3(p, 1.0)),
                e.transform2.x * p.x + e.transform2.y * p.y + (1.0 - 2.0 * e.transform2.z));
  return h.xy / h.z;
}

vec4 backdropAt(ivec2 q) {
  ivec2 hi = max(ivec2(e.area.zw) - ivec2(1), ivec2(0));
  return texelFetch(backdrop, clamp(q, ivec2(0), hi), 0);
}

vec4 sampleBackdrop(vec2 s) {
  vec2 t = (s - e.area.xy) / max(e.down, 1.0) - vec2(0.5);
  vec2 f = floor(t);
  vec2 w = t - f;
  ivec2 q = ivec2(f);
  vec4 top = mix(backdropAt(q), backdropAt(q + ivec2(1, 0)), w.x);
  vec4 bottom = mix(backdropAt(q + ivec2(0, 1)), backdropAt(q + ivec2(1, 1)), w.x);
  return mix(top, bottom, w.y);
}

void main() {
  vec2 d = e.p1.zw - e.p1.xy;
  float dd = dot(d, d);
  float t = dd == 0.0 ? 0.0 : clamp(dot(local - e.p1.xy, d) / max(dd, 0.0001), 0.0, 1.0);
  float wanted = e.p2.x * (1.0 - t) + e.p2.y * t;
  float span = e.p2.w - e.p2.z;
  float w = span > 0.0 ? clamp((wanted - e.p2.z) / span, 0.0, 1.0) : (wanted > e.p2.z ? 1.0 : 0.0);
  if (!(w > 0.0)) {
    result = vec4(0.0);
    return;
  }
  vec4 c = sampleBackdrop(framePoint(local));
  float l = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  c.rgb = clamp(vec3(l) + (c.rgb - vec3(l)) * (1.0 + e.p3.x) + e.p3.y * c.a, vec3(0.0), vec3(c.a));
  result = mix(c, vec4(e.p4.rgb, 1.0), e.p3.z) * w;
}
