// Progressive backdrop blur: the blurred backdrop weighted by how far the
// wanted blur at this point reaches into the level's band. p0 the corner
// radii, p1 the mask line, p2 the start and end blur with the level's band,
// p3 the tone, p4 the tone's colour. Written in the subset shared with C++.
float4 effect(float2 s, Effect e, texture2d<float> backdrop) {
  float2 d = ZW(e.p1) - XY(e.p1);
  float dd = dot(d, d);
  float t = dd == 0.0f ? 0.0f : clamp(dot(s - XY(e.p1), d) / max(dd, 0.0001f), 0.0f, 1.0f);
  float wanted = e.p2.x * (1.0f - t) + e.p2.y * t;
  float span = e.p2.w - e.p2.z;
  float w = span > 0.0f ? clamp((wanted - e.p2.z) / span, 0.0f, 1.0f) : (wanted > e.p2.z ? 1.0f : 0.0f);
  if (!(w > 0.0f)) return float4(0.0f);
  float4 c = sampleBackdrop(backdrop, e, framePoint(s, e));
  float3 rgb = float3(c.x, c.y, c.z);
  float l = dot(rgb, float3(0.2126f, 0.7152f, 0.0722f));
  rgb = clamp(float3(l) + (rgb - float3(l)) * (1.0f + e.p3.x) + float3(e.p3.y * c.w), float3(0.0f), float3(c.w));
  c = mix(float4(rgb, c.w), float4(e.p4.x, e.p4.y, e.p4.z, 1.0f), e.p3.z);
  return c * w;
}
