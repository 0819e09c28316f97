// The two data-access components the window declares besides its connection and queries:
// ADOTable1, which no handler ever opens, and DataSource1, to which no control is bound. They
// hold their design-time settings so that the window is whole; they read no data.
#pragma once

#include <string>

#include "platform/ado/ado.h"

class TDataSource {
 public:
  explicit TDataSource(ado::TADOQuery* data_set) : data_set_(data_set) {}
  ado::TADOQuery* DataSet() const { return data_set_; }

 private:
  ado::TADOQuery* data_set_;
};

class TADOTable {
 public:
  TADOTable(ado::TADOConnection* connection, std::string table_name, TDataSource* master_source)
      : connection_(connection),
        table_name_(std::move(table_name)),
        master_source_(master_source) {}

  ado::TADOConnection* Connection() const { return connection_; }
  const std::string& TableName() const { return table_name_; }
  ado::CursorType CursorType() const { return ado::CursorType::kStatic; }
  TDataSource* MasterSource() const { return master_source_; }
  const std::string& MasterFields() const { return master_fields_; }  // none
  bool Active() const { return false; }

 private:
  ado::TADOConnection* connection_;
  std::string table_name_;
  TDataSource* master_source_;
  std::string master_fields_;
};
