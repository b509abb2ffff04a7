#pragma once
// Reading back what rmix wrote: the contents of a changes table and the
// lines of a writer's log, so the several-process tests can replay the logs
// and compare them with the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/memo_table.h"

namespace ordo::test {

// Every record of a changes table by record id as "<clave> <nombre>
// <version>" (the contents rmix logs); on the memo layout a record whose
// memo is not ChangesMemoText of that content has " (memo of <n> bytes)"
// appended. A record id met twice is a test failure.
using TChangesContents = std::map<uint32_t, std::string>;

inline TChangesContents ReadChangesContents(TDataCursor& cursor) {
  constexpr uint16_t kNombre = 2, kClave = 3, kVersion = 4, kNotas = 6;
  const auto text = [&](uint16_t field, const uint8_t* buffer) {
    char value[kFieldValueBufferSize + 1] = {};
    bool blank = false;
    cursor.GetField(field, buffer, value, kFieldValueBufferSize, blank);
    return blank ? std::string("-") : std::string(value);
  };
  TChangesContents contents;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    int32_t version = 0;
    bool blank = false;
    cursor.GetField(kVersion, buffer.data(), &version, 4, blank);
    std::string content = text(kClave, buffer.data()) + " " + text(kNombre, buffer.data()) + " " +
                          std::to_string(version);
    if (cursor.GetTable()->GetFieldCount() >= kNotas) {
      const std::string memo = ReadBlobText(cursor, kNotas, buffer.data());
      if (memo != ChangesMemoText(content))
        content += " (memo of " + std::to_string(memo.size()) + " bytes)";
    }
    if (!contents.emplace(TDataCursor::GetRecordID(buffer.data()), content).second) {
      ADD_FAILURE() << "record id " << TDataCursor::GetRecordID(buffer.data()) << " twice";
    }
  }
  return contents;
}

// The first difference between what a table holds and what it should, or
// "" when there is none.
inline std::string ChangesDifference(const TChangesContents& found,
                                     const TChangesContents& expected) {
  for (const auto& [id, content] : expected) {
    auto it = found.find(id);
    if (it == found.end()) return "record " + std::to_string(id) + " lost";
    if (it->second != content)
      return "record " + std::to_string(id) + " holds " + it->second + ", not " + content;
  }
  for (const auto& [id, content] : found) {
    if (expected.count(id) == 0) return "record " + std::to_string(id) + " (" + content + ") extra";
  }
  return {};
}

// One line of an rmix log.
struct TWriterLogLine {
  bool Intent = false;  // "i ...": written before the post started
  char Kind = 0;        // 'a', 'm', 'd' or 'r' (refused)
  uint32_t Id = 0;      // of 'a' results, 'm' and 'd'
  std::string Content;  // of 'a' and 'm'
  uint32_t Version = 0;
};

// The lines of an rmix log; an empty line (a writer killed while writing
// it) is skipped.
inline std::vector<TWriterLogLine> ReadWriterLog(const std::string& path) {
  std::vector<TWriterLogLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    TWriterLogLine line;
    std::string kind;
    words >> kind;
    if (kind == "i") {
      line.Intent = true;
      words >> kind;
    }
    if (kind.empty()) continue;
    line.Kind = kind.at(0);
    if (line.Kind != 'r') {
      if (!(line.Intent && line.Kind == 'a')) words >> line.Id;
      if (line.Kind != 'd') {
        std::string clave, nombre;
        words >> clave >> nombre >> line.Version;
        line.Content = clave + " " + nombre + " " + std::to_string(line.Version);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace ordo::test
