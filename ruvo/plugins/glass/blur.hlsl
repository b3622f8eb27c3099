// Progressive backdrop blur for an HLSL renderer: the blurred backdrop
// weighted by how far the wanted blur reaches into the level's band.
cbuffer EffectBlock : register(b0) {
  float4 rect, radii, p0, p1, p2, p3, p4, area;
  float4 transform0, transform1, transform2;
  float down, wide;
};
Texture2D<float4> backdrop : register(t1);

float2 framePoint(float2 p) {
  float3 h = float3(dot(transform0.xyz, float3(p, 1.0)), dot(transform1.xyz, float3(p, 1.0)),
                    transform2.x * p.x + transform2.y * p.y + (1.0 - 2.0 * transform2.z));
  return h.xy / h.z;
}

float4 backdropAt(int2 q) {
  int2 hi = max(int2(area.zw) - int2(1, 1), int2(0, 0));
  return backdrop.Load(int3(clamp(q, int2(0, 0), hi), 0));
}

float4 sampleBackdrop(float2 s) {
  float2 t = (s - area.xy) / max(down, 1.0) - float2(0.5, 0.5);
  float2 f = floor(t);
  float2 w = t - f;
  int2 q = int2(f);
  float4 top = lerp(backdropAt(q), backdropAt(q + int2(1, 0)), w.x);
  float4 bottom = lerp(backdropAt(q + int2(0, 1)), backdropAt(q + int2(1, 1)), w.x);
  return lerp(top, bottom, w.y);
}

float4 main(float4 position : SV_Position, float2 local : TEXCOORD0) : SV_Target {
  float2 d = p1.zw - p1.xy;
  float dd = dot(d, d);
  float t = dd == 0.0 ? 0.0 : saturate(dot(local - p1.xy, d) / max(dd, 0.0001));
  float wanted = p2.x * (1.0 - t) + p2.y * t;
  float span = p2.w - p2.z;
  float w = span > 0.0 ? saturate((wanted - p2.z) / span) : (wanted > p2.z ? 1.0 : 0.0);
  if (!(w > 0.0)) return float4(0.0, 0.0, 0.0, 0.0);
  float4 c = sampleBackdrop(framePoint(local));
  float l = dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
  c.rgb = clamp(float3(l, l, l) + (c.rgb - float3(l, l, l)) * (1.0 + p3.x) + p3.y * c.a, float3(0.0, 0.0, 0.0),
                float3(c.a, c.a, c.a));
  return lerp(c, float4(p4.rgb, 1.0), p3.z) * w;
}
