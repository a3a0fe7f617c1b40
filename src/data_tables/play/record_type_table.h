// The schema of the asset database's record types: for every type id its
// name hash, parent type, row alignment and the hooks the type has. Both the
// runtime's registration and the content writers read this one table.
//
// Header-only so that the content tools, which do not link the engine, use
// the same rows.
#pragma once
#include <cstdint>

constexpr uint32_t kRecordTypeSlots = 169;  // ids 1..168; 0 is "unknown"

// Which hooks a record type has. The owning subsystem supplies the functions;
// the "nop" bits are empty hooks that the schema itself supplies; the
// row-key bits give reference hooks that the schema supplies because the
// type's rows start with the key they reference.
enum RecordHookBits : uint32_t {
  kInit = 1u << 0,
  kAttachColumn1 = 1u << 1,
  kAttach = 1u << 2,
  kRefresh = 1u << 3,
  kDetach = 1u << 4,
  kTableLoaded = 1u << 5,
  kCreate = 1u << 6,
  kRecreate = 1u << 7,
  kBindEarly = 1u << 8,
  kBindMain = 1u << 9,
  kBindLate = 1u << 10,
  kRefsA = 1u << 11,  // what a row needs loaded with it
  kRefsB = 1u << 12,  // what must be ready before a row is created
  kNopAttachColumn1 = 1u << 13,
  kNopAttach = 1u << 14,
  kRowKeyRefs = 1u << 15,  // pair A: the key at the start of each row's column 0
};

struct RecordTypeRow {
  uint16_t id;
  uint32_t hash;       // name hash of the type; 0 for an empty slot
  uint16_t parent;     // 0 for a root
  uint16_t alignment;  // of the row data, in bytes; 0 is laid out as 1
  uint32_t hooks;      // RecordHookBits
};

// Type 38's bind_main hook is set by its own init hook, which the game fills.
// clang-format off
inline constexpr RecordTypeRow kRecordTypeRows[kRecordTypeSlots] = {
    {0, 0x00000000u, 0, 0, 0},
    {1, 0x2BD77B2Fu, 0, 8, kRefsA|kRowKeyRefs},
    {2, 0x033AD559u, 0, 4, 0},
    {3, 0x6B3CBD05u, 0, 4, kTableLoaded|kCreate|kRefsA|kRefsB},
    {4, 0x84F6278Fu, 0, 4, kNopAttach},
    {5, 0xADFED51Du, 0, 1, 0},
    {6, 0xDD041064u, 0, 1, 0},
    {7, 0x2C00C48Au, 0, 8, kRefsB},
    {8, 0x796B19CBu, 0, 4, kRefresh|kDetach},
    {9, 0x673F713Cu, 0, 4, kRefresh|kCreate|kRefsB},
    {10, 0xD53303D7u, 0, 16, kNopAttachColumn1|kNopAttach|kBindMain|kRefsA},
    {11, 0x284D1452u, 0, 4, kRefresh},
    {12, 0x71267240u, 0, 4, 0},
    {13, 0xD9AE087Au, 0, 4, 0},
    {14, 0xB61C9675u, 0, 16, kAttachColumn1|kAttach|kTableLoaded|kCreate|kRecreate|kRefsA|kRefsB},
    {15, 0x79B4A119u, 0, 16, kNopAttachColumn1|kAttach|kTableLoaded|kBindLate|kRefsA},
    {16, 0x3DFEBA6Du, 0, 16, kAttach},
    {17, 0x7E492269u, 0, 16, 0},
    {18, 0xB61626EDu, 0, 4, kNopAttachColumn1|kAttach|kTableLoaded|kRefsA},
    {19, 0xC6DB6D55u, 0, 4, kAttach|kTableLoaded|kRefsA},
    {20, 0x69DC95B5u, 0, 4, 0},
    {21, 0x003C0A06u, 0, 4, 0},
    {22, 0x2F39963Au, 0, 16, kAttach|kRefresh},
    {23, 0x1671997Eu, 0, 16, kAttach|kCreate|kBindMain|kRefsB},
    {24, 0x736B0B34u, 0, 16, kTableLoaded|kRefsA},
    {25, 0x3948BE09u, 0, 4, kAttach},
    {26, 0x3948FB8Eu, 0, 8, kTableLoaded|kRefsA},
    {27, 0x31A21738u, 0, 64, 0},
    {28, 0x3F8774D9u, 0, 4, kRefresh|kCreate|kRecreate|kRefsB},
    {29, 0x63EC9D26u, 0, 4, kBindMain|kRefsA},
    {30, 0x122AA59Cu, 0, 16, kTableLoaded},
    {31, 0x950F136Bu, 0, 4, 0},
    {32, 0x5C6E89B8u, 0, 4, kBindMain},
    {33, 0x525A2DB9u, 0, 8, kRefsA},
    {34, 0xACD8A189u, 0, 0, 0},
    {35, 0x0FCA571Fu, 0, 0, 0},
    {36, 0x043D5381u, 0, 8, kRefsA},
    {37, 0x5C51D6D7u, 0, 8, kRefsA},
    {38, 0x77DC9801u, 0, 8, kInit|kBindMain|kRefsA},
    {39, 0x799D060Du, 0, 8, kRefsA},
    {40, 0xC185C841u, 0, 8, kRefsA|kRowKeyRefs},
    {41, 0x038E4615u, 0, 8, kRefsA},
    {42, 0x24D216ACu, 0, 1, 0},
    {43, 0x3AA4269Cu, 0, 8, kRefsA},
    {44, 0x3AB97C35u, 0, 8, kRefsA|kRowKeyRefs},
    {45, 0x7CE78358u, 0, 8, kRefsA},
    {46, 0x3B2658ADu, 0, 8, kRefsA},
    {47, 0xDCDBBB96u, 42, 8, kRefsA},
    {48, 0xC3D811D6u, 37, 8, kRefsA},
    {49, 0x8E25F5DCu, 37, 8, kRefsA},
    {50, 0x52B04ABDu, 42, 8, kRefsA},
    {51, 0x073E8A48u, 0, 8, kCreate|kRefsB},
    {52, 0x3DD73DBBu, 0, 2, 0},
    {53, 0x9E03CD28u, 0, 1, 0},
    {54, 0x6B731293u, 0, 8, kRefsA},
    {55, 0x773A4A6Bu, 0, 8, kRefsA},
    {56, 0x11A4384Au, 0, 1, 0},
    {57, 0x11E3ABADu, 0, 1, 0},
    {58, 0x3AEFC8BDu, 0, 8, kRefsA},
    {59, 0x910B85FBu, 0, 8, kRefsA},
    {60, 0xC1A3B2DBu, 0, 8, kRefsA},
    {61, 0x83F9F157u, 0, 8, kRefsA},
    {62, 0xE7D90EABu, 0, 8, kRefsA},
    {63, 0x7E14DE70u, 0, 8, kRefsA},
    {64, 0x2166E044u, 0, 8, kRefsA},
    {65, 0x721A633Cu, 0, 1, 0},
    {66, 0xA68E7BACu, 0, 8, kRefsA},
    {67, 0x616F94BAu, 0, 4, 0},
    {68, 0x0467AB8Eu, 0, 4, 0},
    {69, 0x7B24EA6Fu, 0, 8, kRefsA},
    {70, 0x115ADB3Bu, 0, 1, 0},
    {71, 0x4E8CE661u, 0, 8, kRefsA},
    {72, 0xC3EC05CAu, 0, 8, kRefsA},
    {73, 0x42D6249Eu, 0, 8, kRefsA},
    {74, 0xEA2946E0u, 0, 8, kRefsA},
    {75, 0xD95A00B4u, 0, 8, kRefsA},
    {76, 0x5173F800u, 0, 8, kRefsA},
    {77, 0xB080B7C2u, 0, 8, kRefsA},
    {78, 0xEDE31296u, 0, 8, kRefsA},
    {79, 0xFDD1A274u, 0, 8, kRefsA},
    {80, 0xDAC20F59u, 0, 8, kRefsA},
    {81, 0x81A45DADu, 0, 8, kRefsA},
    {82, 0xDC088BE3u, 0, 8, kRefsA},
    {83, 0x89A5D246u, 0, 8, kRefsA},
    {84, 0xDD5D961Cu, 0, 8, kRefsA},
    {85, 0xC4BC0E41u, 0, 8, kRefsA},
    {86, 0x91ACE8C7u, 0, 8, kRefsA},
    {87, 0xFC1A3E1Bu, 0, 8, kRefsA},
    {88, 0xACBA3093u, 0, 8, kRefsA},
    {89, 0xC8F1A4E0u, 0, 8, kRefsA},
    {90, 0xBD81225Eu, 0, 8, kRefsA},
    {91, 0xC45244D8u, 54, 8, kRefsA},
    {92, 0x4311604Eu, 54, 8, kRefsA},
    {93, 0x32A32D66u, 57, 1, 0},
    {94, 0x68BD50FDu, 57, 4, 0},
    {95, 0x095508D3u, 54, 8, kRefsA},
    {96, 0x08C50ACCu, 54, 8, kAttach|kRefsA},
    {97, 0xA747B33Cu, 56, 8, kRefsA},
    {98, 0xE8D260BAu, 57, 1, 0},
    {99, 0x89DD278Fu, 57, 1, 0},
    {100, 0xD17A0E9Fu, 57, 1, 0},
    {101, 0xF82447B5u, 0, 8, kRefsA},
    {102, 0xB618C902u, 57, 1, 0},
    {103, 0xCF819CF9u, 0, 8, kRefsA},
    {104, 0x106867C0u, 57, 1, 0},
    {105, 0x44760BC4u, 57, 1, 0},
    {106, 0xD3ECA9FDu, 57, 1, 0},
    {107, 0xBBEF4E8Cu, 57, 1, 0},
    {108, 0xB42E78F6u, 57, 1, 0},
    {109, 0x51E58FCCu, 57, 1, 0},
    {110, 0x07EE840Du, 57, 1, 0},
    {111, 0xB9F8A603u, 0, 4, 0},
    {112, 0x73152150u, 57, 1, 0},
    {113, 0xE4B19026u, 57, 4, 0},
    {114, 0xAD3B824Eu, 57, 1, 0},
    {115, 0xEF34F66Bu, 54, 8, kAttach|kRefsA},
    {116, 0x8CBFB6D2u, 54, 8, kRefsA},
    {117, 0xF6B3677Cu, 0, 4, 0},
    {118, 0x5DCF038Eu, 57, 1, 0},
    {119, 0xA3153BAFu, 57, 1, 0},
    {120, 0x15883A09u, 54, 8, kRefsA},
    {121, 0xE2899BF2u, 0, 4, 0},
    {122, 0xA5BFD7D7u, 0, 4, 0},
    {123, 0x4574B876u, 57, 1, 0},
    {124, 0xC0530015u, 57, 1, 0},
    {125, 0x4F4E1DDDu, 57, 1, 0},
    {126, 0xBBE1322Bu, 57, 1, 0},
    {127, 0x9AF1588Fu, 57, 1, 0},
    {128, 0xD23DDE0Fu, 57, 1, 0},
    {129, 0xA3F83767u, 57, 1, 0},
    {130, 0xEBA12C2Fu, 57, 1, 0},
    {131, 0x6978177Fu, 54, 8, kRefsA},
    {132, 0xC0CA9157u, 54, 8, kRefsA},
    {133, 0xF3AE5A55u, 56, 4, 0},
    {134, 0xE15167E8u, 57, 1, 0},
    {135, 0xDB6708CFu, 57, 1, 0},
    {136, 0xEC24E25Cu, 57, 1, 0},
    {137, 0xE9F8F92Cu, 57, 1, 0},
    {138, 0x1AF04B6Du, 57, 1, 0},
    {139, 0x343CCB95u, 57, 1, 0},
    {140, 0x5BE73CB0u, 57, 1, 0},
    {141, 0xAB2DEB89u, 57, 1, 0},
    {142, 0x2E2C114Eu, 57, 1, 0},
    {143, 0x207F7169u, 57, 1, 0},
    {144, 0xDC6D616Cu, 57, 1, 0},
    {145, 0x3C7A1241u, 57, 1, 0},
    {146, 0x78DF9243u, 54, 8, kRefsA},
    {147, 0xA02FADE7u, 0, 1, 0},
    {148, 0x2DBA0717u, 57, 1, 0},
    {149, 0x20D81BAEu, 57, 1, 0},
    {150, 0x7410FB4Eu, 57, 1, 0},
    {151, 0x3D5330F1u, 57, 1, 0},
    {152, 0x503050C4u, 57, 1, 0},
    {153, 0xF116B9D1u, 57, 1, 0},
    {154, 0xB1E550F4u, 57, 1, 0},
    {155, 0x486A928Fu, 57, 1, 0},
    {156, 0x5B214176u, 56, 4, 0},
    {157, 0xE3E719FBu, 43, 8, kRefsA},
    {158, 0x75D74C8Eu, 42, 8, kRefsA},
    {159, 0x12A1B34Cu, 42, 8, kRefsA},
    {160, 0xF679ADA7u, 42, 8, kRefsA},
    {161, 0x148C5612u, 42, 1, 0},
    {162, 0xF3F80F7Bu, 42, 1, 0},
    {163, 0x7A27CD5Bu, 54, 8, kAttach|kRefsA},
    {164, 0x99CE3994u, 42, 8, kRefsA},
    {165, 0x1A3A1BF0u, 162, 1, 0},
    {166, 0xD589AD8Fu, 162, 1, 0},
    {167, 0x12ACFBB1u, 162, 8, kRefsA},
    {168, 0xAF854269u, 0, 8, kRefsA},
};
// clang-format on

// The table's own rules, checked when it is compiled: one row per id in id
// order, and every parent a non-empty type with a lower id.
constexpr bool record_type_rows_in_order() {
  for (uint32_t i = 0; i < kRecordTypeSlots; ++i) {
    const RecordTypeRow& row = kRecordTypeRows[i];
    if (row.id != i) return false;
    if (row.parent != 0 && (row.parent >= row.id || kRecordTypeRows[row.parent].hash == 0)) return false;
  }
  return true;
}
static_assert(record_type_rows_in_order());

// The name hash of a record type id; 0 for an id outside the table.
constexpr uint32_t record_type_hash(uint32_t id) { return id < kRecordTypeSlots ? kRecordTypeRows[id].hash : 0; }
// The alignment that row data of a type is laid out at (at least 1).
constexpr uint32_t record_type_alignment(uint32_t id) {
  return id < kRecordTypeSlots && kRecordTypeRows[id].alignment ? kRecordTypeRows[id].alignment : 1;
}
