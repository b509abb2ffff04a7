/*
 * Registers text commands that let a child process drive named datasets, and holds the random
 * workload behind dmix. AddDataSetCommands adds the cursor commands first and then its own, whose
 * handlers share one state object mapping names to datasets. A dataset enters the map in dopen and
 * leaves it in dclose; the other handlers look it up there. A handler answers with a line of text
 * or lets an exception escape to its caller.
 */
#include "engine/dataset/testing/dataset_commands.h"

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_commands.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/component.h"

namespace ordo::test {

namespace {

using TWords = std::vector<std::string>;

struct TDataSetState {
  tk::TComponent Owner{nullptr};
  std::map<std::string, TCursorDataSet*> DataSets;

  // The first word is the command and the second the dataset's name; at() raises if the name is
  // missing.
  TCursorDataSet& Get(const TWords& words) {
    auto it = DataSets.find(words.at(1));
    if (it == DataSets.end()) throw std::runtime_error("no dataset " + words.at(1));
    return *it->second;
  }
};

std::string Number(int64_t value) {
  return std::to_string(value);
}

// What one random change of dmix did.
enum TMixOutcome : uint8_t { kAppended, kEdited, kDeleted, kCancelled, kRefused };

// Of the ten kinds, 0 to 3 append, 4 to 6 edit, 7 edits and cancels, 8 and 9 delete. Appends and
// edits go on to the Post at the end; the others return from the switch.
TMixOutcome MixStep(TCursorDataSet& data, std::mt19937& random, uint32_t keys) {
  const uint32_t kind = random() % 10;
  // keys is a divisor and must not be 0. A small value repeats keys more often, and so brings more
  // refusals by the unique index.
  const std::string key = "K" + std::to_string(random() % keys);
  const int32_t number = static_cast<int32_t>(random() % 100000);
  // An empty table offers nothing to edit or delete, so the step counts as cancelled.
  if (kind >= 4 && data.IsEmpty()) return kCancelled;
  // Moves by -3 to 3 records: a remainder of 0 gives -3 and one of 6 gives 3.
  if (kind >= 4) data.MoveBy(static_cast<int32_t>(random() % 7) - 3);
  try {
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
        data.Append();
        data.FieldByName("CLAVE")->SetAsString(key);
        data.FieldByName("NUMERO")->SetAsInteger(number);
        break;
      case 4:
      case 5:
      case 6:
        data.Edit();
        data.FieldByName("NUMERO")->SetAsInteger(number);
        // Kind 6 changes the key as well, so an edit can clash with another row just as an append
        // can.
        if (kind == 6) data.FieldByName("CLAVE")->SetAsString(key);
        break;
      case 7:
        data.Edit();
        data.FieldByName("NUMERO")->SetAsInteger(number);
        data.Cancel();
        return kCancelled;
      default:
        data.Delete();
        return kDeleted;
    }
  } catch (const EOrdoEngineError&) {
    // An edit refused at its start (a record held or changed elsewhere).
    if (data.State() != tk::dsBrowse) data.Cancel();
    data.Refresh();
    return kRefused;
  }
  // Read before Post, because a successful Post ends the insert state.
  const bool appending = data.State() == tk::dsInsert;
  try {
    data.Post();
    return appending ? kAppended : kEdited;
  } catch (const EOrdoEngineError&) {
    // A refused post keeps the record being edited with its values.
    if (data.State() != tk::dsEdit && data.State() != tk::dsInsert)
      throw std::runtime_error("a refused post left the edit");
    // Each path that reaches the Post has set NUMERO to number, so another value here means the
    // edited record was lost.
    if (data.FieldByName("NUMERO")->AsInteger() != number)
      throw std::runtime_error("a refused post lost a value");
    data.Cancel();
    data.Refresh();
    return kRefused;
  }
}

}  // namespace

TTableLayout DataSetMixLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"CLAVE", eftString, 12}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorClave", {2}, true}};
  return layout;
}

void AddDataSetCommands(TChildEngine& engine) {
  AddCursorCommands(engine);
  // Each handler keeps a copy of this pointer, so the state lives as long as the commands do.
  auto state = std::make_shared<TDataSetState>();
  engine.Add("dopen", [state](TChildEngine& e, const TWords& w) {
    if (state->DataSets.count(w.at(1)) != 0) return std::string("err open already");
    auto* data =
        new TCursorDataSet(&state->Owner, e.Directory(), w.at(2), w.size() > 3 ? w[3] : "");
    try {
      data->Open();
    } catch (...) {
      // The dataset is not in the map yet, so it is freed here, and its name can be used by
      // another dopen.
      delete data;
      throw;
    }
    state->DataSets[w.at(1)] = data;
    return std::string("ok");
  });
  engine.Add("dclose", [state](TChildEngine&, const TWords& w) {
    TCursorDataSet& data = state->Get(w);
    // Erased first, so the map does not keep a pointer to a freed dataset; data refers to the
    // dataset itself and stays valid.
    state->DataSets.erase(w.at(1));
    delete &data;
    return std::string("ok");
  });
  // Takes a plain function pointer, so the actions below cannot capture anything and work on the
  // dataset alone.
  const auto simple = [&](const std::string& name, void (*action)(TCursorDataSet&)) {
    engine.Add(name, [state, action](TChildEngine&, const TWords& w) {
      action(state->Get(w));
      return std::string("ok");
    });
  };
  simple("dfirst", [](TCursorDataSet& d) { d.First(); });
  simple("dnext", [](TCursorDataSet& d) { d.Next(); });
  simple("dprior", [](TCursorDataSet& d) { d.Prior(); });
  simple("dlast", [](TCursorDataSet& d) { d.Last(); });
  simple("drefresh", [](TCursorDataSet& d) { d.Refresh(); });
  simple("dedit", [](TCursorDataSet& d) { d.Edit(); });
  simple("dinsert", [](TCursorDataSet& d) { d.Insert(); });
  simple("dappend", [](TCursorDataSet& d) { d.Append(); });
  simple("dpost", [](TCursorDataSet& d) { d.Post(); });
  simple("dcancel", [](TCursorDataSet& d) { d.Cancel(); });
  simple("ddelete", [](TCursorDataSet& d) { d.Delete(); });
  engine.Add("dset", [state](TChildEngine&, const TWords& w) {
    tk::TField* field = state->Get(w).FieldByName(w.at(2));
    if (w.at(3) == "-")
      field->Clear();
    else
      field->SetAsString(w.at(3));
    return std::string("ok");
  });
  engine.Add("dget", [state](TChildEngine&, const TWords& w) {
    tk::TField* field = state->Get(w).FieldByName(w.at(2));
    return "ok " + (field->IsNull() ? std::string("-") : field->AsString());
  });
  engine.Add("dstate", [state](TChildEngine&, const TWords& w) {
    TCursorDataSet& data = state->Get(w);
    return "ok " + Number(data.State()) + " " + Number(data.RecNo()) + " " +
           Number(data.RecordCount()) + " " + Number(data.Bof()) + " " + Number(data.Eof());
  });
  engine.Add("dmix", [state](TChildEngine&, const TWords& w) {
    TCursorDataSet& data = state->Get(w);
    std::mt19937 random(static_cast<uint32_t>(std::stoul(w.at(2))));
    const int64_t ops = std::stoll(w.at(3));
    const auto keys = static_cast<uint32_t>(std::stoul(w.at(4)));
    // One counter for each TMixOutcome, indexed by its value, so a new outcome needs a larger
    // array. A step returns one outcome, and the five counts add up to ops.
    int64_t counts[5] = {};
    for (int64_t i = 0; i < ops; ++i) ++counts[MixStep(data, random, keys)];
    return "ok " + Number(counts[kAppended]) + " " + Number(counts[kEdited]) + " " +
           Number(counts[kDeleted]) + " " + Number(counts[kCancelled]) + " " +
           Number(counts[kRefused]);
  });
}

}  // namespace ordo::test
