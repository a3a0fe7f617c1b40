// The lit path's pixel part: the sun (shadowed by a 2 x 2 filter of the
// slice's map, coloured by the sun ramp in the rim-light kind) or the
// light-colour map's gathered light, the ambient colour, up to seven point
// lights, the specular highlight, ground light and fog, reflections, the
// ambient map, the colour map's alpha as a self-illumination mask, the rim
// light and the fabric sheen.
#if QU_LIT_PATH
#if QU_SHADOWED
// Four point reads at the texel centres around the point, weighted
// bilinearly; a read counts when the stored depth is not below d. Reads
// outside the map meet the white border: lit.
float qu_shadow() {
  vec4 args = g_QuenUber_psu_Shadow_pcfArgs;
  vec2 t = v_shadow.xy / v_shadow.w * args.xy;
  vec2 f = fract(t);
  vec2 corner = floor(t);
  float d = clamp(v_shadow.z, 0.0, 1.0);
  float s00 = texture(g_QuenUber_pss_Shadow_map, (corner + vec2(0.5, 0.5)) * args.zw).r - d >= 0.0 ? 1.0 : 0.0;
  float s01 = texture(g_QuenUber_pss_Shadow_map, (corner + vec2(0.5, 1.5)) * args.zw).r - d >= 0.0 ? 1.0 : 0.0;
  float s10 = texture(g_QuenUber_pss_Shadow_map, (corner + vec2(1.5, 0.5)) * args.zw).r - d >= 0.0 ? 1.0 : 0.0;
  float s11 = texture(g_QuenUber_pss_Shadow_map, (corner + vec2(1.5, 1.5)) * args.zw).r - d >= 0.0 ? 1.0 : 0.0;
  return s00 * (1.0 - f.x) * (1.0 - f.y) + s01 * (1.0 - f.x) * f.y + s10 * f.x * (1.0 - f.y) + s11 * f.x * f.y;
}
#endif

#if QU_POINT_LIGHTS > 0
// One point light: linear falloff to zero at its radius.
void qu_point_light(vec4 centre, vec4 colour, float recip_radius, vec3 n, vec3 e, vec3 v, float power,
                    inout vec3 diffuse, inout vec3 specular) {
  vec3 l = centre.xyz + e;
  float d = length(l);
  vec3 ln = d > 0.0 ? l / d : vec3(0.0);
  vec3 k = clamp(1.0 - d * recip_radius, 0.0, 1.0) * colour.rgb;
  diffuse += k * clamp(dot(n, ln), 0.0, 1.0);
#if QU_SPECULAR
  specular += k * pow(clamp(dot(n, normalize(ln + v)), 0.0, 1.0), power);
#endif
}
#endif

vec4 qu_lit_pixel() {
#if QU_COLOUR_MAP == 1
  vec4 base = texture(g_QuenUber_pss_colorMap, v_uv.xy);
#elif QU_COLOUR_SOURCE == 1
  vec4 base = g_QuenUber_psu_uniColor;
#else
  vec4 base = vec4(1.0);
#endif
#if QU_GROUND_COLOUR_ONLY
  return vec4(base.rgb + v_volume * g_QuenUber_psu_groundFogColorDelta.rgb, base.a);
#else
#if QU_AMBIENT_MAP == 1
  base.rgb *= texture(g_QuenUber_pss_ambientMap, v_uv.zw).rgb;
#endif
  vec3 e = v_eye;
  vec3 v = normalize(e);
#if QU_NORMAL_MAP == 1
  vec4 texel = texture(g_QuenUber_pss_normalMap, v_uv.xy);
  float nx = (2.0 * texel.a - 1.0) * (2.0 * texel.r - 1.0);
  float ny = 2.0 * texel.g - 1.0;
  vec3 nm = vec3(nx, ny, sqrt(max(1.0 - nx * nx - ny * ny, 0.0)));
#if QU_VIEW_SPACE
  vec3 ns = v_normal * 2.0 - 1.0;
  vec3 ts = v_tangent.xyz * 2.0 - 1.0;
  vec3 bs = cross(ns, ts) * v_tangent.w;
  vec3 n = normalize(nm.x * ts + nm.y * bs + nm.z * ns);
#else
  vec3 n = nm;
#endif
#else
  vec3 n = normalize(v_normal);
#endif
  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
// Highlights only where the key has the specular constant.
#if QU_SPECULAR
  float power = g_QuenUber_psu_specularColorAndPower.w;
#else
  float power = 1.0;
#endif
#if QU_LIGHTING == 1
#if QU_NORMAL_MAP == 1 && !QU_VIEW_SPACE
  vec3 l = normalize(v_sun);
#elif QU_VIEW_SPACE
  vec3 l = g_QuenUber_psu_negViewSunLightDir.xyz;
#else
  vec3 l = g_QuenUber_psu_negWorldSunLightDir.xyz;
#endif
  vec3 sun = g_QuenUber_psu_sunLightColor.rgb;
#if QU_SHADOWED
  sun *= qu_shadow();
#endif
#if QU_SUN_RAMP == 1
  // The ramp turns the angle to the sun into the sunlight's colour; the
  // ambient light wraps towards the eye.
  // Read as the ramp's clamped addressing reads it: its end texels past
  // either end.
  float nl = clamp(dot(n, l), 0.0078125, 0.9921875);
  sun *= texture(g_QuenUber_pss_sunLightColorRamp, vec2(nl, nl)).rgb;
  float nv_sun = dot(n, v);
  diffuse = sun + g_QuenUber_psu_ambientLightColor.rgb * (1.0 + nv_sun) * 0.5;
  specular = g_QuenUber_psu_sunLightColor.rgb * pow(clamp(dot(n, normalize(l + v)), 0.0, 1.0), power) +
             g_QuenUber_psu_ambientLightColor.rgb * pow(clamp(nv_sun, 0.0, 1.0), power);
#elif QU_FABRIC == 1
  diffuse = sun * clamp(dot(n, l), 0.0, 1.0) + g_QuenUber_psu_ambientLightColor.rgb * (1.0 + dot(n, v)) * 0.5;
#else
  diffuse = g_QuenUber_psu_ambientLightColor.rgb + sun * clamp(dot(n, l), 0.0, 1.0);
#if QU_SPECULAR
  specular = sun * pow(clamp(dot(n, normalize(l + v)), 0.0, 1.0), power);
#endif
#endif
#elif QU_LIGHTING == 2
  // The light buffer holds the pixel's diffuse light and, in alpha, its
  // highlight intensity, which takes the light's chroma.
  vec4 gathered = texture(g_QuenUber_pss_lightColorMap, gl_FragCoord.xy * g_QuenUber_psu_lightColorUVAndColorScale.xy);
  vec3 chroma = clamp(gathered.rgb / max(dot(gathered.rgb, vec3(0.3086, 0.6094, 0.082)), 1e-6), 0.0, 1.0);
  diffuse = 2.0 * gathered.rgb;
  specular = 2.0 * gathered.a * chroma;
#endif
#if QU_POINT_LIGHTS > 0
  vec4 rr0 = g_QuenUber_psu_Light_Point0123_recipRadius;
  qu_point_light(g_QuenUber_psu_Light_Point0_centerAndRecipRadius, g_QuenUber_psu_Light_Point0_color, rr0.x, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 1
  qu_point_light(g_QuenUber_psu_Light_Point1_centerAndRecipRadius, g_QuenUber_psu_Light_Point1_color, rr0.y, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 2
  qu_point_light(g_QuenUber_psu_Light_Point2_centerAndRecipRadius, g_QuenUber_psu_Light_Point2_color, rr0.z, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 3
  qu_point_light(g_QuenUber_psu_Light_Point3_centerAndRecipRadius, g_QuenUber_psu_Light_Point3_color, rr0.w, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 4
  vec4 rr1 = g_QuenUber_psu_Light_Point4567_recipRadius;
  qu_point_light(g_QuenUber_psu_Light_Point4_centerAndRecipRadius, g_QuenUber_psu_Light_Point4_color, rr1.x, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 5
  qu_point_light(g_QuenUber_psu_Light_Point5_centerAndRecipRadius, g_QuenUber_psu_Light_Point5_color, rr1.y, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_POINT_LIGHTS > 6
  qu_point_light(g_QuenUber_psu_Light_Point6_centerAndRecipRadius, g_QuenUber_psu_Light_Point6_color, rr1.z, n, e, v,
                 power, diffuse, specular);
#endif
#if QU_GROUND_LIGHT
  diffuse += v_volume * g_QuenUber_psu_groundLightColor.rgb;
#endif
#if QU_SPECULAR_MAP == 1
  vec3 spec_colour = texture(g_QuenUber_pss_specularMap, v_uv.xy).rgb;
#elif QU_SPECULAR
  vec3 spec_colour = g_QuenUber_psu_specularColorAndPower.rgb;
#else
  vec3 spec_colour = vec3(0.0);
#endif
  float alpha = base.a;
#if QU_REFLECTION >= 2
  vec4 p = g_QuenUber_psu_reflect_args;
  float nv = dot(n, v);
  float phi = pow(1.0 - abs(nv), p.y);
  vec3 r = 2.0 * nv * n - v;
#endif
#if QU_REFLECTION == 2
  vec3 reflected = texture(g_QuenUber_pss_reflect_map, r).rgb;
  vec3 colour = base.rgb * diffuse * (1.0 - phi * p.x) + specular * spec_colour + reflected * phi * p.z;
  alpha = base.a + (1.0 - base.a) * phi * p.x;
#elif QU_REFLECTION == 3
  vec4 uvso = g_QuenUber_psu_reflect_uvScaleOffset;
  vec3 layer = texture(g_QuenUber_pss_reflect_map, r.xy * uvso.xy + uvso.zw).rgb;
#if QU_COLOUR_MAP == 0 && QU_NORMAL_MAP == 0 && QU_SPECULAR_MAP == 0
  vec3 colour = layer * p.z;
  alpha = 1.0;
#elif QU_SPECULAR_MAP == 1
  float k = phi * dot(spec_colour, g_QuenUber_psu_reflect_specToOpacityLumCoeff.rgb);
  vec3 colour = base.rgb * diffuse * (1.0 - k) + specular * spec_colour + layer * phi * p.z * spec_colour;
  alpha = k + base.a * (1.0 - k);
#else
  vec3 colour = base.rgb * diffuse + specular * spec_colour + layer * phi * p.z;
#endif
#else
  vec3 colour = base.rgb * diffuse + specular * spec_colour;
#endif
#if QU_FABRIC == 1
  // Sheen towards the silhouette and where the sun stands behind the eye.
  vec4 fabric = g_QuenUber_psu_Fabric_args;
  float nv_f = clamp(dot(n, v), 0.0, 1.0);
  float rim_f = pow(max(1.0 - nv_f * nv_f, 0.0), fabric.y);
  float towards = pow(clamp(dot(l, v), 0.0, 1.0), fabric.z);
  colour += g_QuenUber_psu_Fabric_lightSheen.rgb * (fabric.x * towards + dot(n, l) * rim_f) +
            g_QuenUber_psu_Fabric_emissiveColor.rgb;
#endif
#if QU_RIM == 1
  // A glow along the silhouette, held back where the light is bright.
  float nv_r = dot(n, v);
  float rim = pow(max(1.0 - nv_r * nv_r, 0.0), g_QuenUber_psu_rimLightArgs0.w);
#if QU_LIGHTING == 2
  vec3 lit_term = diffuse;
#else
  vec3 lit_term = sun;
#endif
  float held = g_QuenUber_psu_rimLightArgs1.x * dot(lit_term, vec3(0.3086, 0.6094, 0.082));
  colour += g_QuenUber_psu_rimLightArgs0.rgb * clamp(rim - held, 0.0, 1.0);
  alpha = rim * g_QuenUber_psu_rimLightArgs1.y;
#endif
#if QU_KEEP_ALPHA == 1
  // The colour map's alpha shows its colour unlit and goes to the frame.
  float glow = clamp(base.a * 4.063745 - 0.015936255, 0.0, 1.0);
  colour = mix(colour, base.rgb, glow);
  alpha = base.a;
#endif
  return vec4(colour, alpha);
#endif
}

vec4 qu_lit_fogged(vec4 c) {
#if QU_FOG == 1
  vec4 fog = g_QuenUber_psu_fog_color;
#if QU_GROUND == 2
  fog.rgb += v_volume * g_QuenUber_psu_groundFogColorDelta.rgb;
#endif
  return mix(fog, c, v_fog);
#else
  return c;
#endif
}
#endif
