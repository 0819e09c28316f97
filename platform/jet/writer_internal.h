// Pieces of the database writer shared by its source files; not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/jet/writer.h"

namespace jet::writer::internal {

// Where each column of a table lives in a row and in the table definition.
struct ColumnLayout {
  std::u16string name;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t ext_flags = 0;
  uint16_t number = 0;
  uint16_t var_index = 0;     // variable columns: their order; fixed: variable columns before
  uint16_t fixed_offset = 0;  // fixed columns: offset in the fixed area
  uint16_t length = 0;        // bytes
  uint16_t sort_order = 0;
  bool fixed = false;
};

struct TableLayout {
  std::vector<ColumnLayout> columns;
  std::vector<uint16_t> var_columns;  // column numbers in var-index order
  uint16_t fixed_size = 0;
  std::vector<std::vector<uint16_t>> index_columns;  // per index, column numbers
};

// Checks a definition and works out its layout. InvalidArgument names what is wrong.
Result<TableLayout> MakeLayout(const TableDef& def);

// The values of one row, with the number an autonumber column receives in place of its NULL.
struct RowValues {
  std::span<const Value> values;
  std::size_t numbered_column = SIZE_MAX;  // none
  const Value* number = nullptr;
  const Value& operator[](std::size_t i) const {
    return i == numbered_column ? *number : values[i];
  }
  std::size_t size() const { return values.size(); }
};

// Appends the stored row to `out`; on error `out` is left as it was.
Status EncodeRowInto(const TableDef& def, const TableLayout& layout, const RowValues& values,
                     std::vector<uint8_t>& out);

// The system tables every database holds, and their rows, from the TDEF pages of the user
// tables and of MSysAccessObjects / MSysAccessXML.
struct CatalogTable {
  std::string name;
  uint32_t tdef_page = 0;
  std::vector<uint8_t> properties;  // property list for LvProp; empty for none
};
struct CatalogInput {
  double date = 0;
  uint32_t access_objects_page = 0;
  uint32_t access_xml_page = 0;
  std::vector<CatalogTable> user_tables;
};
// The property list holding the columns' DefaultValue properties; empty if no column has one.
std::vector<uint8_t> ColumnPropertyList(const TableDef& def);
// The database's own properties, kept with the catalogue row MSysDb.
std::vector<uint8_t> DatabasePropertyList();
TableDef MSysObjectsDef();
TableDef MSysACEsDef();
TableDef MSysQueriesDef();
TableDef MSysRelationshipsDef();
TableDef MSysAccessObjectsDef();
TableDef MSysAccessXMLDef();
std::vector<std::vector<Value>> MSysObjectsRows(const CatalogInput& input);
std::vector<std::vector<Value>> MSysACEsRows(const CatalogInput& input);

}  // namespace jet::writer::internal
