// The system tables of a fresh Access 2000 database: their definitions, the catalogue rows that
// name every object, and the access-control entries of the default workgroup. Values are those
// an Access 2000 database carries; where their meaning is not known they are kept as found.

#include <algorithm>
#include <cstdint>

#include "platform/jet/writer_internal.h"

namespace jet::writer::internal {

namespace {

// Column flags Access puts on its own tables: fixed / variable, each with "replicated".
constexpr uint8_t kSysFixed = kColFixed | kColCanBeNull | kColReplication;  // 0x13
constexpr uint8_t kSysVar = kColCanBeNull | kColReplication;                // 0x12
constexpr uint8_t kSysBinary = 0x32;  // variable binary columns of the system tables
constexpr uint8_t kSysCascade = 4;    // cascade bytes of the system tables' indexes

ColumnDef Col(const char* name, uint8_t type, uint8_t flags, uint16_t length = 0) {
  ColumnDef c;
  c.name = name;
  c.type = type;
  c.flags = flags;
  c.length = length;
  c.sort_order = kSortGeneral;
  return c;
}

IndexDef Idx(const char* name, std::vector<std::string> columns, uint8_t flags, uint8_t kind) {
  IndexDef ix;
  ix.name = name;
  ix.columns = std::move(columns);
  ix.flags = flags;
  ix.kind = kind;
  ix.cascade = kSysCascade;
  return ix;
}

// Catalogue identifiers of the containers and built-in objects, and the flags as the column
// Flags (a Long) holds them.
constexpr int64_t kRootId = kObjectIdRoot;
constexpr int64_t kTablesId = kObjectIdTables;
constexpr int64_t kDatabasesId = kObjectIdDatabases;
constexpr int64_t kRelationshipsId = kObjectIdRelationships;
constexpr int64_t kMSysDbId = kObjectIdMSysDb;
constexpr int64_t kSystemObjectFlags = static_cast<int32_t>(kObjectFlagsEngine);
constexpr int64_t kAccessSystemFlags = kObjectFlagsAccess;
constexpr int64_t kFirstAccessId = static_cast<int32_t>(kObjectIdFirstAccess);

constexpr int64_t kMSysObjectsTdef = kCatalogPage;
constexpr int64_t kMSysACEsTdef = kAcesPage;
constexpr int64_t kMSysQueriesTdef = kQueriesPage;
constexpr int64_t kMSysRelationshipsTdef = kRelationshipsPage;

// Security identifiers of the default workgroup as they appear in an Access 2000 database:
// two-byte ones for the built-in accounts and one long identifier.
const std::vector<uint8_t>& SidEngine() {
  static const std::vector<uint8_t> sid = {0xA7, 0x31};
  return sid;
}
const std::vector<uint8_t>& SidA633() {
  static const std::vector<uint8_t> sid = {0xA6, 0x33};
  return sid;
}
const std::vector<uint8_t>& SidA733() {
  static const std::vector<uint8_t> sid = {0xA7, 0x33};
  return sid;
}
const std::vector<uint8_t>& SidA736() {
  static const std::vector<uint8_t> sid = {0xA7, 0x36};
  return sid;
}
const std::vector<uint8_t>& SidLong() {
  static const std::vector<uint8_t> sid = {
      0xa4, 0xf7, 0x46, 0x67, 0xe1, 0x71, 0x67, 0xee, 0xd7, 0xb1, 0x0f, 0x8f, 0xfe, 0xef, 0x76,
      0xff, 0xaa, 0xe3, 0x66, 0x51, 0x05, 0xbd, 0xd2, 0x9d, 0x4d, 0x4b, 0x39, 0x52, 0xd9, 0xfb,
      0x9a, 0x07, 0x66, 0x0c, 0x5b, 0xd2, 0xd8, 0x7d, 0xdd, 0xb3, 0x1e, 0x65, 0x90, 0x19, 0x00,
      0x94, 0x89, 0xc2, 0x3c, 0x25, 0x6a, 0xcf, 0xdb, 0x34, 0x9a, 0x57, 0xaf, 0x50, 0xc5, 0x14,
      0x9a, 0x98, 0x30, 0xe6, 0x2c, 0x35, 0x55, 0x3f, 0x0e, 0x95, 0xcf, 0xb6, 0xec, 0xb5, 0x70,
      0xb2, 0xf0, 0xa9, 0x9b, 0x1c, 0xdb, 0xce, 0x60, 0x74, 0x7b, 0x7b, 0x13, 0xcf, 0x1d, 0xaf,
      0xc3, 0xd6, 0x18, 0x5f, 0x9c, 0x5b, 0xe4, 0xe8, 0x7e, 0x37, 0xed, 0xb3};
  return sid;
}

std::u16string U16(const std::string& s) { return Utf8ToUtf16(s).value_or(u""); }

}  // namespace

TableDef MSysObjectsDef() {
  TableDef t;
  t.name = "MSysObjects";
  t.columns = {Col("Id", kTypeLong, kSysFixed),
               Col("ParentId", kTypeLong, kSysFixed),
               Col("Name", kTypeText, kSysVar, 510),
               Col("Type", kTypeInteger, kSysFixed),
               Col("DateCreate", kTypeDateTime, kSysFixed),
               Col("DateUpdate", kTypeDateTime, kSysFixed),
               Col("Owner", kTypeBinary, kSysBinary, 510),
               Col("Flags", kTypeLong, kSysFixed),
               Col("Database", kTypeMemo, kSysVar),
               Col("Connect", kTypeMemo, kSysVar),
               Col("ForeignName", kTypeText, kSysVar, 510),
               Col("RmtInfoShort", kTypeBinary, kSysVar, 510),
               Col("RmtInfoLong", kTypeOle, kSysVar),
               Col("Lv", kTypeOle, kSysVar),
               Col("LvProp", kTypeOle, kSysVar),
               Col("LvModule", kTypeOle, kSysVar),
               Col("LvExtra", kTypeOle, kSysVar)};
  t.indexes = {Idx("ParentIdName", {"ParentId", "Name"}, kIndexFlagAlways | kIndexFlagUnique,
                   kIndexKindNormal),
               Idx("Id", {"Id"}, kIndexFlagAlways | kIndexFlagUnique, kIndexKindPrimary)};
  t.system = true;
  return t;
}

TableDef MSysACEsDef() {
  TableDef t;
  t.name = "MSysACEs";
  t.columns = {Col("ObjectId", kTypeLong, kSysFixed), Col("SID", kTypeBinary, kSysBinary, 510),
               Col("ACM", kTypeLong, kSysFixed), Col("FInheritable", kTypeBoolean, kSysFixed)};
  t.indexes = {
      Idx("ObjectId", {"ObjectId"}, kIndexFlagAlways | kIndexFlagRequired, kIndexKindNormal)};
  t.system = true;
  return t;
}

TableDef MSysQueriesDef() {
  TableDef t;
  t.name = "MSysQueries";
  t.columns = {Col("ObjectId", kTypeLong, kSysFixed),   Col("Attribute", kTypeByte, kSysFixed),
               Col("Order", kTypeBinary, kSysVar, 510), Col("Name1", kTypeText, kSysVar, 510),
               Col("Name2", kTypeText, kSysVar, 510),   Col("Expression", kTypeMemo, kSysVar),
               Col("Flag", kTypeInteger, kSysFixed),    Col("LvExtra", kTypeLong, kSysFixed)};
  t.indexes = {Idx("ObjectIdAttribute", {"ObjectId", "Attribute", "Order"},
                   kIndexFlagAlways | kIndexFlagUnique, kIndexKindPrimary)};
  t.system = true;
  return t;
}

TableDef MSysRelationshipsDef() {
  TableDef t;
  t.name = "MSysRelationships";
  t.columns = {Col("szRelationship", kTypeText, kSysVar, 510),
               Col("grbit", kTypeLong, kSysFixed),
               Col("ccolumn", kTypeLong, kSysFixed),
               Col("icolumn", kTypeLong, kSysFixed),
               Col("szObject", kTypeText, kSysVar, 510),
               Col("szColumn", kTypeText, kSysVar, 510),
               Col("szReferencedObject", kTypeText, kSysVar, 510),
               Col("szReferencedColumn", kTypeText, kSysVar, 510)};
  const uint8_t flags = kIndexFlagAlways | kIndexFlagIgnoreNulls;
  t.indexes = {Idx("szRelationship", {"szRelationship"}, flags, kIndexKindNormal),
               Idx("szObject", {"szObject"}, flags, kIndexKindNormal),
               Idx("szReferencedObject", {"szReferencedObject"}, flags, kIndexKindNormal)};
  t.system = true;
  return t;
}

TableDef MSysAccessObjectsDef() {
  TableDef t;
  t.name = "MSysAccessObjects";
  t.columns = {Col("Data", 0x11, kColFixed | kColCanBeNull, 3992),
               Col("ID", kTypeLong, kColFixed | kColCanBeNull)};
  t.indexes = {Idx("AOIndex", {"ID"}, kIndexFlagAlways | kIndexFlagRequired | kIndexFlagUnique,
                   kIndexKindPrimary)};
  t.system = false;  // Access creates it as an ordinary table and flags it in the catalogue
  return t;
}

TableDef MSysAccessXMLDef() {
  TableDef t;
  t.name = "MSysAccessXML";
  ColumnDef id = Col("Id", kTypeLong, 0);
  id.autonumber = true;
  t.columns = {id,
               Col("LValue", kTypeOle, 0),
               Col("ObjectGuid", kTypeGuid, 0),
               Col("ObjectName", kTypeText, 0, 510),
               Col("Property", kTypeText, 0, 510),
               Col("Value", kTypeMemo, 0)};
  t.system = false;
  return t;
}

std::vector<std::vector<Value>> MSysObjectsRows(const CatalogInput& in) {
  std::vector<std::vector<Value>> rows;
  auto add = [&](int64_t id, int64_t parent, const std::string& name, int64_t type, int64_t flags,
                 const std::vector<uint8_t>& owner) {
    std::vector<Value> row(17);
    row[0] = id;
    row[1] = parent;
    row[2] = U16(name);
    row[3] = type;
    row[4] = in.date;
    row[5] = in.date;
    row[6] = owner;
    row[7] = flags;
    rows.push_back(std::move(row));
  };
  add(kTablesId, kRootId, "Tables", kObjectTypeContainer, kSystemObjectFlags, SidEngine());
  add(kDatabasesId, kRootId, "Databases", kObjectTypeContainer, kSystemObjectFlags, SidEngine());
  add(kRelationshipsId, kRootId, "Relationships", kObjectTypeContainer, kSystemObjectFlags,
      SidEngine());
  add(kMSysDbId, kDatabasesId, "MSysDb", kObjectTypeDatabase, kSystemObjectFlags, SidA633());
  rows.back()[14] = DatabasePropertyList();  // LvProp
  add(kMSysObjectsTdef, kTablesId, "MSysObjects", kObjectTypeTable, kSystemObjectFlags,
      SidEngine());
  add(kMSysACEsTdef, kTablesId, "MSysACEs", kObjectTypeTable, kSystemObjectFlags, SidEngine());
  add(kMSysQueriesTdef, kTablesId, "MSysQueries", kObjectTypeTable, kSystemObjectFlags,
      SidEngine());
  add(kMSysRelationshipsTdef, kTablesId, "MSysRelationships", kObjectTypeTable, kSystemObjectFlags,
      SidEngine());
  const char* const kContainers[] = {"DataAccessPages", "Forms",   "Modules",
                                     "Reports",         "Scripts", "SysRel"};
  int64_t id = kFirstAccessId;
  for (const char* name : kContainers) add(id++, kRootId, name, kObjectTypeContainer, 0, SidA633());
  for (const char* name : {"AccessLayout", "SummaryInfo", "UserDefined"}) {
    add(id++, kDatabasesId, name, kObjectTypeDocument, 0, SidA633());
  }
  add(in.access_objects_page, kTablesId, "MSysAccessObjects", kObjectTypeTable, kAccessSystemFlags,
      SidA633());
  add(in.access_xml_page, kTablesId, "MSysAccessXML", kObjectTypeTable, kAccessSystemFlags,
      SidA633());
  for (const CatalogTable& t : in.user_tables) {
    add(t.tdef_page, kTablesId, t.name, kObjectTypeTable, 0, SidA633());
    if (!t.properties.empty()) rows.back()[14] = t.properties;  // LvProp
  }
  return rows;
}

std::vector<std::vector<Value>> MSysACEsRows(const CatalogInput& in) {
  std::vector<std::vector<Value>> rows;
  auto ace = [&](int64_t object, const std::vector<uint8_t>& sid, int64_t acm, bool inherit) {
    rows.push_back({object, sid, acm, int64_t{inherit ? 1 : 0}});
  };
  constexpr int64_t kFull = 1048575;  // every right
  // The Access containers grant every right to the built-in accounts, inherited by new objects.
  auto container = [&](int64_t id) {
    ace(id, SidA733(), kFull, true);
    ace(id, SidLong(), kFull, true);
    ace(id, SidA633(), kFull, true);
    ace(id, SidA736(), kFull, true);
  };
  container(kFirstAccessId);  // DataAccessPages
  ace(kDatabasesId, SidA633(), 393216, false);
  container(kFirstAccessId + 1);  // Forms
  container(kFirstAccessId + 2);  // Modules
  ace(kRelationshipsId, SidA736(), 983294, true);
  ace(kRelationshipsId, SidA633(), 393217, false);
  ace(kRelationshipsId, SidLong(), kFull, true);
  ace(kRelationshipsId, SidA733(), kFull, true);
  container(kFirstAccessId + 3);  // Reports
  container(kFirstAccessId + 4);  // Scripts
  container(kFirstAccessId + 5);  // SysRel
  ace(kTablesId, SidA736(), 983294, true);
  ace(kTablesId, SidA633(), 1048319, true);
  ace(kTablesId, SidLong(), 1048319, true);
  ace(kTablesId, SidA733(), 1048319, true);
  ace(kMSysDbId, SidA633(), 393230, false);
  ace(kMSysDbId, SidA733(), 14, false);
  ace(kMSysDbId, SidLong(), 393230, false);
  ace(kFirstAccessId + 7, SidA733(), 65536, false);  // SummaryInfo
  ace(kFirstAccessId + 8, SidA733(), 65536, false);  // UserDefined
  for (int64_t table : {int64_t{in.access_objects_page}, int64_t{in.access_xml_page}}) {
    ace(table, SidA633(), kFull, false);
    ace(table, SidLong(), kFull, false);
    ace(table, SidA733(), kFull, false);
  }
  ace(kMSysACEsTdef, SidA633(), 393216, false);
  ace(kMSysACEsTdef, SidLong(), 393300, false);
  ace(kMSysObjectsTdef, SidA633(), 393216, false);
  ace(kMSysObjectsTdef, SidLong(), 393300, false);
  ace(kMSysObjectsTdef, SidA733(), 20, false);
  ace(kMSysQueriesTdef, SidA633(), 393216, false);
  ace(kMSysQueriesTdef, SidLong(), 393236, false);
  ace(kMSysQueriesTdef, SidA733(), 20, false);
  ace(kMSysRelationshipsTdef, SidA633(), 917504, false);
  ace(kMSysRelationshipsTdef, SidLong(), 393236, false);
  ace(kMSysRelationshipsTdef, SidA733(), 20, false);
  // A new table takes the rights its container hands down.
  for (const CatalogTable& t : in.user_tables) {
    const int64_t table = t.tdef_page;
    ace(table, SidA736(), kFull, false);
    ace(table, SidA633(), kFull, false);
    ace(table, SidLong(), kFull, false);
    ace(table, SidA733(), kFull, false);
  }
  return rows;
}

namespace {

void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendName(std::vector<uint8_t>& out, std::u16string_view name) {
  AppendU16(out, static_cast<uint16_t>(2 * name.size()));
  for (char16_t c : name) AppendU16(out, c);
}

// Starts a block of `type`; returns where its length goes.
std::size_t BeginBlock(std::vector<uint8_t>& out, uint16_t type) {
  const std::size_t at = out.size();
  out.resize(out.size() + 4);
  AppendU16(out, type);
  return at;
}

void EndBlock(std::vector<uint8_t>& out, std::size_t at) {
  PutU32(out.data() + at, static_cast<uint32_t>(out.size() - at));
}

}  // namespace

namespace {

struct Property {
  std::u16string name;
  uint8_t type;
  bool ddl;
  std::vector<uint8_t> data;
};

struct PropertyBlock {
  uint16_t type;        // kPropertyBlockObject or kPropertyBlockColumn
  std::u16string name;  // the column's; empty for the object itself
  std::vector<Property> properties;
};

std::vector<uint8_t> TextData(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t ch : text) AppendU16(out, ch);
  return out;
}

// "MR2\0", the names every block uses, then each block's values.
std::vector<uint8_t> PropertyList(const std::vector<PropertyBlock>& blocks) {
  std::vector<std::u16string> names;
  for (const PropertyBlock& b : blocks) {
    for (const Property& p : b.properties) {
      if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
    }
  }
  std::vector<uint8_t> out(kPropertyMapMagic.begin(), kPropertyMapMagic.end());
  std::size_t block = BeginBlock(out, kPropertyBlockNames);
  for (const std::u16string& n : names) AppendName(out, n);
  EndBlock(out, block);
  for (const PropertyBlock& b : blocks) {
    block = BeginBlock(out, b.type);
    const std::size_t head = out.size();
    out.resize(out.size() + 4);
    AppendName(out, b.name);
    PutU32(out.data() + head, static_cast<uint32_t>(out.size() - head));
    for (const Property& p : b.properties) {
      const std::size_t entry = out.size();
      AppendU16(out, 0);
      out.push_back(p.ddl ? 1 : 0);
      out.push_back(p.type);
      const auto index = std::find(names.begin(), names.end(), p.name) - names.begin();
      AppendU16(out, static_cast<uint16_t>(index));
      AppendU16(out, static_cast<uint16_t>(p.data.size()));
      out.insert(out.end(), p.data.begin(), p.data.end());
      PutU16(out.data() + entry, static_cast<uint16_t>(out.size() - entry));
    }
    EndBlock(out, block);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> ColumnPropertyList(const TableDef& def) {
  std::vector<PropertyBlock> blocks;
  for (const ColumnDef& c : def.columns) {
    if (!c.default_value) continue;
    // DefaultValue is a DDL property of Memo type holding the expression text.
    blocks.push_back({kPropertyBlockColumn,
                      U16(c.name),
                      {{u"DefaultValue", kTypeMemo, true, TextData(U16(*c.default_value))}}});
  }
  if (blocks.empty()) return {};
  return PropertyList(blocks);
}

std::vector<uint8_t> DatabasePropertyList() {
  // The version of the Access file format (08.50: Access 2000) and the build of the engine
  // that made it, as an Access 2000 database states them.
  std::vector<uint8_t> build(4);
  PutU32(build.data(), 6620);
  return PropertyList({{kPropertyBlockObject,
                        u"",
                        {{u"AccessVersion", kTypeText, false, TextData(u"08.50")},
                         {u"Build", kTypeLong, false, build}}}});
}

}  // namespace jet::writer::internal
