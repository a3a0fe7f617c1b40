// Which path of the family a pair takes, from its key's fields.
//   depth:     the mesh layer's depth (special 1), depth with the shadow
//              parameters (2) and mask (5) pairs.
//   lit mesh:  the lit-mesh module's seven pairs: a uniform light colour
//              (colour source 1) or a light ramp (2), optionally fogged and
//              inside a fog volume (ground 2), or a faded texture (colour
//              map with colour source 3).
//   colour map: the mesh material kinds' textured pairs without lighting
//              (colour map, colour source 0 or 1, optionally fogged and
//              skinned): the
//              colour map on sampler 0, times ps_c[20] with colour source 1.
//   plain:     the pairs that no material kind draws (vertex colour, the
//              reserved bit 6): the transformed position in white.
#define QU_DEPTH_PATH (QU_SPECIAL == 1 || QU_SPECIAL == 2 || QU_SPECIAL == 5)
#define QU_LIT_FADED (QU_COLOUR_MAP == 1 && QU_COLOUR_SOURCE == 3)
#define QU_LIT_MESH_PATH (QU_SPECIAL == 0 && QU_VERTEX_KIND == 0 && \
    ((QU_COLOUR_MAP == 0 && (QU_COLOUR_SOURCE == 1 || QU_COLOUR_SOURCE == 2)) || QU_LIT_FADED) && \
    !(QU_GROUND == 2 && QU_FOG == 0))
#define QU_LIT_VOLUME (QU_GROUND == 2)
#define QU_COLOUR_MAP_PATH (QU_SPECIAL == 0 && QU_COLOUR_MAP == 1 && \
    (QU_COLOUR_SOURCE == 0 || QU_COLOUR_SOURCE == 1) && QU_GROUND == 0)
// lit:        the lit kind's permutations (sun light, light-colour map or
//             reflection, and the uniform colour with ground fog), the
//             rim-light and fabric kinds': quenuber_lit_vs.glsl and
//             quenuber_lit_ps.glsl, each feature where its field says.
//   depth-normal: the pre-pass permutations (depth field 4): linear depth on
//             the first target; view-space normal, power code and motion on
//             the second.
//   fog colour: the unlit kind's fog-colour-only permutation.
#define QU_LATER_FIELDS (QU_VERTEX_COLOUR != 0)
#define QU_GROUND_COLOUR_ONLY (QU_COLOUR_MAP == 0 && QU_COLOUR_SOURCE == 1 && QU_GROUND == 2 && QU_FOG == 0 && \
    QU_LIGHTING == 0)
#define QU_LIT_PATH (QU_SPECIAL == 0 && !QU_LATER_FIELDS && \
    (QU_LIGHTING != 0 || QU_REFLECTION >= 2 || QU_GROUND_COLOUR_ONLY))
#define QU_DEPTH_NORMAL_PATH (QU_SPECIAL == 4)
#define QU_FOG_COLOUR_PATH (QU_SPECIAL == 0 && QU_COLOUR_MAP == 0 && QU_COLOUR_SOURCE == 4)
// What the lit path reads, from the key alone.
#define QU_NORMALS (QU_LIGHTING == 1 || QU_NORMAL_MAP == 1 || QU_REFLECTION >= 2 || QU_POINT_LIGHTS > 0)
#define QU_VIEW_SPACE (QU_POINT_LIGHTS > 0)
// Layered reflection lights with the specular constant only beside point
// lights.
// With the light-colour map the highlight map alone colours the highlight.
#define QU_SPECULAR ((QU_REFLECTION == 1 && !(QU_LIGHTING == 2 && QU_SPECULAR_MAP == 1)) || \
    (QU_REFLECTION == 3 && QU_POINT_LIGHTS > 0))
#define QU_EYE (QU_FOG == 1 || QU_NORMALS)
#define QU_GROUND_LIGHT (QU_GROUND != 0 && !QU_GROUND_COLOUR_ONLY)
#define QU_SHADOWED (QU_SHADOW == 1)
