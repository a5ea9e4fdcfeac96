// Data sources of tables and outlines. The program's own models implement
// these without Qt; the views (ui_qt) only ask them.
#pragma once

#include <string_view>
#include <vector>

#include "ui/Value.h"

namespace ui {

// An item of an outline, owned by the model; nullptr is the root. Views keep
// items only until the next reload.
using Item = const void*;

struct OutlineDataSource {
  virtual ~OutlineDataSource() = default;
  virtual long childCount(Item parent) = 0;
  virtual Item child(Item parent, long index) = 0;
  virtual bool isExpandable(Item item) = 0;
  virtual Value value(std::string_view column, Item item) = 0;
  virtual void setValue(std::string_view column, Item item, const Value& value) {}
  // A drag starts with these items; false refuses it.
  virtual bool writeItems(const std::vector<Item>& items) { return false; }
  // proposedChildIndex: the position between rows, -1 for a drop on a row.
  virtual bool validateDrop(long proposedChildIndex) { return false; }
  virtual bool acceptDrop(long childIndex) { return false; }
};

struct TableDataSource {
  virtual ~TableDataSource() = default;
  virtual long rowCount() = 0;
  virtual Value value(std::string_view column, long row) = 0;
  virtual void setValue(std::string_view column, long row, const Value& value) {}
};

}  // namespace ui
