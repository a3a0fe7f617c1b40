// Numbers of the graphics device layer: render and sampler states, blend
// factors, formats, usages and the other values that the renderer stores in
// its packed words and tables. The values are the ones the renderer's data
// was written against; the layer's backends translate them.
#pragma once
#include <cstdint>

// ---- Results ----------------------------------------------------------------

enum GpuResult : int32_t {
  GPU_OK = 0,
  GPU_NOT_READY = 1,          // a query whose answer has not arrived yet
  GPU_DEVICE_LOST = -1,       // the device is lost and cannot be reset yet
  GPU_DEVICE_NOT_RESET = -2,  // the device is lost and can be reset now
  GPU_DEVICE_REMOVED = -3,    // the device is gone; only a new device helps
  GPU_DEVICE_HUNG = -4,
  GPU_INVALID_CALL = -5,
  GPU_NOT_AVAILABLE = -6,  // a format, mode or feature the adapter lacks
  GPU_OUT_OF_MEMORY = -7,
};
inline bool gpu_failed(GpuResult result) { return result < 0; }

// ---- Formats ----------------------------------------------------------------

constexpr uint32_t gpu_fourcc(char first, char second, char ch, char delta) {
  return uint32_t(uint8_t(first)) | uint32_t(uint8_t(second)) << 8 | uint32_t(uint8_t(ch)) << 16 | uint32_t(uint8_t(delta)) << 24;
}

enum GpuFormat : uint32_t {
  GPU_FMT_UNKNOWN = 0,
  GPU_FMT_R8G8B8 = 20,
  GPU_FMT_A8R8G8B8 = 21,
  GPU_FMT_X8R8G8B8 = 22,
  GPU_FMT_R5G6B5 = 23,
  GPU_FMT_X1R5G5B5 = 24,
  GPU_FMT_A1R5G5B5 = 25,
  GPU_FMT_A4R4G4B4 = 26,
  GPU_FMT_R3G3B2 = 27,
  GPU_FMT_A8 = 28,
  GPU_FMT_A8R3G3B2 = 29,
  GPU_FMT_X4R4G4B4 = 30,
  GPU_FMT_A2B10G10R10 = 31,
  GPU_FMT_A8B8G8R8 = 32,
  GPU_FMT_X8B8G8R8 = 33,
  GPU_FMT_G16R16 = 34,
  GPU_FMT_A2R10G10B10 = 35,
  GPU_FMT_A16B16G16R16 = 36,
  GPU_FMT_A8P8 = 40,
  GPU_FMT_P8 = 41,
  GPU_FMT_L8 = 50,
  GPU_FMT_A8L8 = 51,
  GPU_FMT_A4L4 = 52,
  GPU_FMT_V8U8 = 60,
  GPU_FMT_L6V5U5 = 61,
  GPU_FMT_X8L8V8U8 = 62,
  GPU_FMT_Q8W8V8U8 = 63,
  GPU_FMT_V16U16 = 64,
  GPU_FMT_A2W10V10U10 = 67,
  GPU_FMT_D16_LOCKABLE = 70,
  GPU_FMT_D32 = 71,
  GPU_FMT_D15S1 = 73,
  GPU_FMT_D24S8 = 75,
  GPU_FMT_D24X8 = 77,
  GPU_FMT_D24X4S4 = 79,
  GPU_FMT_D16 = 80,
  GPU_FMT_L16 = 81,
  GPU_FMT_D32F_LOCKABLE = 82,
  GPU_FMT_D24FS8 = 83,
  GPU_FMT_VERTEXDATA = 100,
  GPU_FMT_INDEX16 = 101,
  GPU_FMT_INDEX32 = 102,
  GPU_FMT_Q16W16V16U16 = 110,
  GPU_FMT_R16F = 111,
  GPU_FMT_G16R16F = 112,
  GPU_FMT_A16B16G16R16F = 113,
  GPU_FMT_R32F = 114,
  GPU_FMT_G32R32F = 115,
  GPU_FMT_A32B32G32R32F = 116,
  // Four-character codes: block-compressed and packed video formats.
  GPU_FMT_DXT1 = gpu_fourcc('D', 'X', 'T', '1'),
  GPU_FMT_DXT2 = gpu_fourcc('D', 'X', 'T', '2'),
  GPU_FMT_DXT3 = gpu_fourcc('D', 'X', 'T', '3'),
  GPU_FMT_DXT4 = gpu_fourcc('D', 'X', 'T', '4'),
  GPU_FMT_DXT5 = gpu_fourcc('D', 'X', 'T', '5'),
  GPU_FMT_ATI1 = gpu_fourcc('A', 'T', 'I', '1'),  // one channel in 8-byte blocks
  GPU_FMT_ATI2 = gpu_fourcc('A', 'T', 'I', '2'),  // two channels (x, then y) in 16-byte blocks
  GPU_FMT_UYVY = gpu_fourcc('U', 'Y', 'V', 'Y'),
  GPU_FMT_YUY2 = gpu_fourcc('Y', 'U', 'Y', '2'),
  GPU_FMT_R8G8_B8G8 = gpu_fourcc('R', 'G', 'B', 'G'),
  GPU_FMT_G8R8_G8B8 = gpu_fourcc('G', 'R', 'G', 'B'),
};

// Storage of one format: bits per texel for plain formats, or the bytes of a
// 4x4 block for block-compressed ones; 0 bits for formats the layer cannot
// store.
struct GpuFormatInfo {
  uint8_t bits_per_texel;
  uint8_t block_bytes;  // 8 or 16 for block formats (DXT, ATI), else 0
  uint8_t is_depth;
};
GpuFormatInfo gpu_format_info(GpuFormat format);
// Bytes of one row of texels (a row of 4x4 blocks for DXT) and of one whole
// level of the given size; 0 for formats that cannot be stored.
uint32_t gpu_format_row_bytes(GpuFormat format, uint32_t width);
uint32_t gpu_format_rows(GpuFormat format, uint32_t height);

// ---- Resource kinds, usages, pools and locks --------------------------------

enum GpuResourceType : uint32_t {
  GPU_RTYPE_SURFACE = 1,
  GPU_RTYPE_VOLUME = 2,
  GPU_RTYPE_TEXTURE = 3,
  GPU_RTYPE_VOLUMETEXTURE = 4,
  GPU_RTYPE_CUBETEXTURE = 5,
  GPU_RTYPE_VERTEXBUFFER = 6,
  GPU_RTYPE_INDEXBUFFER = 7,
};

enum : uint32_t {
  GPU_USAGE_RENDERTARGET = 0x1,
  GPU_USAGE_DEPTHSTENCIL = 0x2,
  GPU_USAGE_WRITEONLY = 0x8,
  GPU_USAGE_DYNAMIC = 0x200,
  GPU_USAGE_AUTOGENMIPMAP = 0x400,
  GPU_USAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000,
};

enum GpuPool : uint32_t {
  GPU_POOL_DEFAULT = 0,  // lives on the device; lost with it
  GPU_POOL_MANAGED = 1,
  GPU_POOL_SYSTEMMEM = 2,  // lives in system memory; survives a reset
  GPU_POOL_SCRATCH = 3,
};

enum : uint32_t {
  GPU_LOCK_READONLY = 0x10,
  GPU_LOCK_NOSYSLOCK = 0x800,
  GPU_LOCK_NOOVERWRITE = 0x1000,
  GPU_LOCK_DISCARD = 0x2000,
  GPU_LOCK_DONOTWAIT = 0x4000,
};

enum GpuCubeFace : uint32_t {
  GPU_CUBE_POSITIVE_X = 0,
  GPU_CUBE_NEGATIVE_X = 1,
  GPU_CUBE_POSITIVE_Y = 2,
  GPU_CUBE_NEGATIVE_Y = 3,
  GPU_CUBE_POSITIVE_Z = 4,
  GPU_CUBE_NEGATIVE_Z = 5,
};

// ---- Render states ----------------------------------------------------------

enum GpuRenderState : uint32_t {
  GPU_RS_ZENABLE = 7,
  GPU_RS_FILLMODE = 8,
  GPU_RS_SHADEMODE = 9,
  GPU_RS_ZWRITEENABLE = 14,
  GPU_RS_ALPHATESTENABLE = 15,
  GPU_RS_LASTPIXEL = 16,
  GPU_RS_SRCBLEND = 19,
  GPU_RS_DESTBLEND = 20,
  GPU_RS_CULLMODE = 22,
  GPU_RS_ZFUNC = 23,
  GPU_RS_ALPHAREF = 24,
  GPU_RS_ALPHAFUNC = 25,
  GPU_RS_DITHERENABLE = 26,
  GPU_RS_ALPHABLENDENABLE = 27,
  GPU_RS_FOGENABLE = 28,
  GPU_RS_SPECULARENABLE = 29,
  GPU_RS_FOGCOLOR = 34,
  GPU_RS_FOGTABLEMODE = 35,
  GPU_RS_FOGSTART = 36,
  GPU_RS_FOGEND = 37,
  GPU_RS_FOGDENSITY = 38,
  GPU_RS_RANGEFOGENABLE = 48,
  GPU_RS_STENCILENABLE = 52,
  GPU_RS_STENCILFAIL = 53,
  GPU_RS_STENCILZFAIL = 54,
  GPU_RS_STENCILPASS = 55,
  GPU_RS_STENCILFUNC = 56,
  GPU_RS_STENCILREF = 57,
  GPU_RS_STENCILMASK = 58,
  GPU_RS_STENCILWRITEMASK = 59,
  GPU_RS_TEXTUREFACTOR = 60,
  GPU_RS_WRAP0 = 128,
  GPU_RS_CLIPPING = 136,
  GPU_RS_LIGHTING = 137,
  GPU_RS_AMBIENT = 139,
  GPU_RS_FOGVERTEXMODE = 140,
  GPU_RS_COLORVERTEX = 141,
  GPU_RS_LOCALVIEWER = 142,
  GPU_RS_NORMALIZENORMALS = 143,
  GPU_RS_CLIPPLANEENABLE = 152,
  GPU_RS_POINTSIZE = 154,
  GPU_RS_POINTSIZE_MIN = 155,
  GPU_RS_POINTSPRITEENABLE = 156,
  GPU_RS_POINTSCALEENABLE = 157,
  GPU_RS_MULTISAMPLEANTIALIAS = 161,
  GPU_RS_MULTISAMPLEMASK = 162,
  GPU_RS_POINTSIZE_MAX = 166,
  GPU_RS_COLORWRITEENABLE = 168,
  GPU_RS_BLENDOP = 171,
  GPU_RS_SCISSORTESTENABLE = 174,
  GPU_RS_SLOPESCALEDEPTHBIAS = 175,
  GPU_RS_ANTIALIASEDLINEENABLE = 176,
  GPU_RS_TWOSIDEDSTENCILMODE = 185,
  GPU_RS_CCW_STENCILFAIL = 186,
  GPU_RS_CCW_STENCILZFAIL = 187,
  GPU_RS_CCW_STENCILPASS = 188,
  GPU_RS_CCW_STENCILFUNC = 189,
  GPU_RS_COLORWRITEENABLE1 = 190,
  GPU_RS_COLORWRITEENABLE2 = 191,
  GPU_RS_COLORWRITEENABLE3 = 192,
  GPU_RS_BLENDFACTOR = 193,
  GPU_RS_SRGBWRITEENABLE = 194,
  GPU_RS_DEPTHBIAS = 195,
  GPU_RS_SEPARATEALPHABLENDENABLE = 206,
  GPU_RS_SRCBLENDALPHA = 207,
  GPU_RS_DESTBLENDALPHA = 208,
  GPU_RS_BLENDOPALPHA = 209,
};
constexpr uint32_t kGpuRenderStateCount = 210;  // ids are below this

enum GpuBlend : uint32_t {
  GPU_BLEND_ZERO = 1,
  GPU_BLEND_ONE = 2,
  GPU_BLEND_SRCCOLOR = 3,
  GPU_BLEND_INVSRCCOLOR = 4,
  GPU_BLEND_SRCALPHA = 5,
  GPU_BLEND_INVSRCALPHA = 6,
  GPU_BLEND_DESTALPHA = 7,
  GPU_BLEND_INVDESTALPHA = 8,
  GPU_BLEND_DESTCOLOR = 9,
  GPU_BLEND_INVDESTCOLOR = 10,
  GPU_BLEND_SRCALPHASAT = 11,
  GPU_BLEND_BLENDFACTOR = 14,
  GPU_BLEND_INVBLENDFACTOR = 15,
};

enum GpuBlendOp : uint32_t {
  GPU_BLENDOP_ADD = 1,
  GPU_BLENDOP_SUBTRACT = 2,
  GPU_BLENDOP_REVSUBTRACT = 3,
  GPU_BLENDOP_MIN = 4,
  GPU_BLENDOP_MAX = 5,
};

enum GpuCmpFunc : uint32_t {
  GPU_CMP_NEVER = 1,
  GPU_CMP_LESS = 2,
  GPU_CMP_EQUAL = 3,
  GPU_CMP_LESSEQUAL = 4,
  GPU_CMP_GREATER = 5,
  GPU_CMP_NOTEQUAL = 6,
  GPU_CMP_GREATEREQUAL = 7,
  GPU_CMP_ALWAYS = 8,
};

enum GpuStencilOp : uint32_t {
  GPU_STENCILOP_KEEP = 1,
  GPU_STENCILOP_ZERO = 2,
  GPU_STENCILOP_REPLACE = 3,
  GPU_STENCILOP_INCRSAT = 4,
  GPU_STENCILOP_DECRSAT = 5,
  GPU_STENCILOP_INVERT = 6,
  GPU_STENCILOP_INCR = 7,
  GPU_STENCILOP_DECR = 8,
};

enum GpuCull : uint32_t { GPU_CULL_NONE = 1, GPU_CULL_CW = 2, GPU_CULL_CCW = 3 };
enum GpuFill : uint32_t { GPU_FILL_POINT = 1, GPU_FILL_WIREFRAME = 2, GPU_FILL_SOLID = 3 };
enum GpuShade : uint32_t { GPU_SHADE_FLAT = 1, GPU_SHADE_GOURAUD = 2 };
enum GpuFogMode : uint32_t { GPU_FOG_NONE = 0, GPU_FOG_EXP = 1, GPU_FOG_EXP2 = 2, GPU_FOG_LINEAR = 3 };

// ---- Sampler states ---------------------------------------------------------

enum GpuSamplerState : uint32_t {
  GPU_SAMP_ADDRESSU = 1,
  GPU_SAMP_ADDRESSV = 2,
  GPU_SAMP_ADDRESSW = 3,
  GPU_SAMP_BORDERCOLOR = 4,
  GPU_SAMP_MAGFILTER = 5,
  GPU_SAMP_MINFILTER = 6,
  GPU_SAMP_MIPFILTER = 7,
  GPU_SAMP_MIPMAPLODBIAS = 8,  // a float's bits
  GPU_SAMP_MAXMIPLEVEL = 9,
  GPU_SAMP_MAXANISOTROPY = 10,
  GPU_SAMP_SRGBTEXTURE = 11,
};
constexpr uint32_t kGpuSamplerStateCount = 12;

enum GpuTextureAddress : uint32_t {
  GPU_TADDRESS_WRAP = 1,
  GPU_TADDRESS_MIRROR = 2,
  GPU_TADDRESS_CLAMP = 3,
  GPU_TADDRESS_BORDER = 4,
  GPU_TADDRESS_MIRRORONCE = 5,
};

enum GpuTextureFilter : uint32_t {
  GPU_TEXF_NONE = 0,
  GPU_TEXF_POINT = 1,
  GPU_TEXF_LINEAR = 2,
  GPU_TEXF_ANISOTROPIC = 3,
};

// Sampler stages: 16 of the pixel shader, then 4 of the vertex shader.
constexpr uint32_t kGpuPixelSamplers = 16;
constexpr uint32_t kGpuVertexSampler0 = 257;
constexpr uint32_t kGpuVertexSamplers = 4;

// ---- Vertex declarations ----------------------------------------------------

enum GpuDeclType : uint8_t {
  GPU_DECLTYPE_FLOAT1 = 0,
  GPU_DECLTYPE_FLOAT2 = 1,
  GPU_DECLTYPE_FLOAT3 = 2,
  GPU_DECLTYPE_FLOAT4 = 3,
  GPU_DECLTYPE_PACKED_COLOR = 4,  // four bytes in the order B, G, R, A
  GPU_DECLTYPE_UBYTE4 = 5,
  GPU_DECLTYPE_SHORT2 = 6,
  GPU_DECLTYPE_SHORT4 = 7,
  GPU_DECLTYPE_UBYTE4N = 8,
  GPU_DECLTYPE_SHORT2N = 9,
  GPU_DECLTYPE_SHORT4N = 10,
  GPU_DECLTYPE_USHORT2N = 11,
  GPU_DECLTYPE_USHORT4N = 12,
  GPU_DECLTYPE_UDEC3 = 13,
  GPU_DECLTYPE_DEC3N = 14,
  GPU_DECLTYPE_FLOAT16_2 = 15,
  GPU_DECLTYPE_FLOAT16_4 = 16,
  GPU_DECLTYPE_UNUSED = 17,
};
// Bytes of one element of a declaration type; 0 for UNUSED and unknown types.
uint32_t gpu_decl_type_size(uint8_t type);

enum GpuDeclUsage : uint8_t {
  GPU_DECLUSAGE_POSITION = 0,
  GPU_DECLUSAGE_BLENDWEIGHT = 1,
  GPU_DECLUSAGE_BLENDINDICES = 2,
  GPU_DECLUSAGE_NORMAL = 3,
  GPU_DECLUSAGE_PSIZE = 4,
  GPU_DECLUSAGE_TEXCOORD = 5,
  GPU_DECLUSAGE_TANGENT = 6,
  GPU_DECLUSAGE_BINORMAL = 7,
  GPU_DECLUSAGE_TESSFACTOR = 8,
  GPU_DECLUSAGE_POSITIONT = 9,
  GPU_DECLUSAGE_COLOR = 10,
  GPU_DECLUSAGE_FOG = 11,
  GPU_DECLUSAGE_DEPTH = 12,
  GPU_DECLUSAGE_SAMPLE = 13,
};

// One element of a vertex declaration; a list ends with GPU_DECL_END.
struct GpuVertexElement {
  uint16_t stream;  // 0xff closes the list
  uint16_t offset;
  uint8_t type;  // GpuDeclType
  uint8_t method;
  uint8_t usage;  // GpuDeclUsage
  uint8_t usage_index;
};
constexpr GpuVertexElement GPU_DECL_END = {0xff, 0, GPU_DECLTYPE_UNUSED, 0, 0, 0};
constexpr uint32_t kGpuMaxDeclElements = 64;

// ---- Drawing, clearing and queries ------------------------------------------

enum GpuPrimitive : uint32_t {
  GPU_PT_POINTLIST = 1,
  GPU_PT_LINELIST = 2,
  GPU_PT_LINESTRIP = 3,
  GPU_PT_TRIANGLELIST = 4,
  GPU_PT_TRIANGLESTRIP = 5,
  GPU_PT_TRIANGLEFAN = 6,
};

enum : uint32_t {
  GPU_CLEAR_TARGET = 0x1,
  GPU_CLEAR_ZBUFFER = 0x2,
  GPU_CLEAR_STENCIL = 0x4,
};

enum GpuQueryType : uint32_t {
  GPU_QUERY_EVENT = 8,
  GPU_QUERY_OCCLUSION = 9,
};
enum : uint32_t {
  GPU_ISSUE_END = 0x1,
  GPU_ISSUE_BEGIN = 0x2,
  GPU_GETDATA_FLUSH = 0x1,
};

// ---- Device capabilities and presentation ----------------------------------

enum : uint32_t {
  GPU_TEXCAPS_POW2 = 0x2,
  GPU_TEXCAPS_NONPOW2CONDITIONAL = 0x100,
  GPU_TEXCAPS_CUBEMAP = 0x800,
  GPU_TEXCAPS_VOLUMEMAP = 0x2000,
  GPU_TEXCAPS_MIPMAP = 0x4000,
};

enum : uint32_t {
  GPU_PRESENT_INTERVAL_DEFAULT = 0,
  GPU_PRESENT_INTERVAL_ONE = 0x1,
  GPU_PRESENT_INTERVAL_TWO = 0x2,
  GPU_PRESENT_INTERVAL_IMMEDIATE = 0x80000000,
};

enum : uint32_t { GPU_SWAPEFFECT_DISCARD = 1 };

enum : uint32_t {
  GPU_SCANLINE_UNKNOWN = 0,
  GPU_SCANLINE_PROGRESSIVE = 1,
  GPU_SCANLINE_INTERLACED = 2,
};

// Shader versions as the capabilities report them: the low 16 bits are
// major << 8 | minor.
constexpr uint32_t gpu_vs_version(uint32_t major, uint32_t minor) { return 0xfffe0000u | major << 8 | minor; }
constexpr uint32_t gpu_ps_version(uint32_t major, uint32_t minor) { return 0xffff0000u | major << 8 | minor; }

// Register files of the shaders (float4 constants).
constexpr uint32_t kGpuVsConstantRegisters = 256;
constexpr uint32_t kGpuPsConstantRegisters = 224;

// Texture filters of StretchRect.
enum : uint32_t { GPU_STRETCH_POINT = GPU_TEXF_POINT, GPU_STRETCH_LINEAR = GPU_TEXF_LINEAR };
