/*
 * Turns an expression tree into one flat byte buffer and back, and reshapes argument lists for the
 * legacy layout. Writing places a node's record first and its children's records directly behind
 * it, with offsets that tell which children exist; TTreeReader reads the records back in that same
 * order and rejects a node whose children do not fit its kind. The legacy writer looks only at
 * Left, Right and Third, so MoveArgumentsToChildren has to run on the tree before
 * WriteLegacyExpressionTree. The functions that recurse over a whole tree are guarded by a depth
 * limit.
 */
#include "engine/expr/flat_tree.h"

#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/files/engine_error.h"

namespace ordo {

namespace {

[[noreturn]] void RaiseTreeError(const std::string& what) {
  RaiseEngineError(ORDO_INVALIDFILTER, {.Message = what});
}

void CheckDepth(const TExpToken* root) {
  if (ExpressionTreeDepth(root) > kMaxExpressionDepth)
    RaiseTreeError("Expression nested too deeply to be sent");
}

// Writes the subtree with its root record at offset at and returns the first offset behind it.
// With a root record of 100 bytes and a left child of 60, LeftOffset is 100 and RightOffset 160.
// The offsets are stored in the nodes themselves, which is why the tree is not const.
int32_t WriteNode(TExpToken* node, std::vector<uint8_t>& buffer, int32_t at, bool legacy) {
  int32_t next = at + (legacy ? node->LegacyRecordSize() : node->RecordSize());
  // Zero means no child. It cannot be mistaken for a position, since offset 0 belongs to the root
  // record.
  node->LeftOffset = node->RightOffset = node->ThirdOffset = node->ArgumentsOffset = 0;
  if (node->Left) {
    node->LeftOffset = next;
    next = WriteNode(node->Left, buffer, next, legacy);
  }
  if (node->Right) {
    node->RightOffset = next;
    next = WriteNode(node->Right, buffer, next, legacy);
  }
  if (legacy) {
    if (node->Third) {
      node->ThirdOffset = next;
      next = WriteNode(node->Third, buffer, next, legacy);
    }
  } else if (!node->Arguments.empty()) {
    // Only the first argument's offset is kept; the others follow in list order, each behind the
    // complete subtree of the one before.
    node->ArgumentsOffset = next;
    for (TExpToken* a : node->Arguments) {
      if (a == nullptr) RaiseTreeError("Expression argument missing");
      next = WriteNode(a, buffer, next, legacy);
    }
  }
  // The record goes in last because the offsets it holds are known only once the children have
  // been laid out.
  if (legacy)
    node->WriteLegacyRecord(buffer, at);
  else
    node->WriteRecord(buffer, at);
  return next;
}

// A null root gives an empty buffer and length 0. The buffer is cleared first, so its former
// content is lost even when writing raises.
int32_t WriteTree(TExpToken* root, std::vector<uint8_t>& buffer, bool legacy) {
  buffer.clear();
  if (root == nullptr) return 0;
  CheckDepth(root);
  const int32_t length = WriteNode(root, buffer, 0, legacy);
  buffer.resize(static_cast<size_t>(length));
  return length;
}

// The kinds the reader accepts. A kind added here also needs its rule in the shape check of
// TTreeReader::Read, or it is treated as a leaf.
bool IsKnownKind(uint8_t kind) {
  switch (kind) {
    case ekUnary:
    case ekBinary:
    case ekPartial:
    case ekColumn:
    case ekConstant:
    case ekSubSelect:
    case ekFunction:
    case ekPredicate:
      return true;
    default:
      return false;
  }
}

// The record carries no table name, but a qualified column reference keeps
// its qualifier in its text ("T.S", "C:\Datos\T.DAT.S"), as the parser wrote
// it: the name is taken back from there, by the parser's own rule.
void RestoreTableName(TExpToken& node) {
  const std::string& text = node.Text;
  const size_t nameLength = node.ColumnName.size();
  // There must be room for the dot and at least one character of qualifier. For "T.S" with column
  // S the dot is expected at 3 - 1 - 1 = 1, leaving "T"; counting from the end allows dots inside
  // the qualifier.
  if (nameLength == 0 || text.size() <= nameLength + 1) return;
  const size_t dot = text.size() - nameLength - 1;
  if (text[dot] != '.' || text.compare(dot + 1, nameLength, node.ColumnName) != 0) return;
  node.TableName = QualifierTableName(std::string_view(text).substr(0, dot));
}

// Reads records one after another from a buffer it only borrows, which must stay valid while
// reading.
class TTreeReader {
 public:
  TTreeReader(const uint8_t* buffer, int32_t length) : buf_(buffer), len_(length) {}

  // Reads one node and, recursively, its children, moving pos behind each record. Offsets serve
  // only as flags for which children exist; their positions are not followed. The holder owns the
  // node until the end, so children already attached go with it when a later one raises.
  TExpToken* Read(int32_t& pos, TExpToken* parent, int32_t depth) {
    if (depth > kMaxExpressionDepth)
      RaiseTreeError("Malformed expression record: nested too deeply");
    TExpTreeHolder node(NewExpToken());
    TExpToken* n = node.get();
    pos = n->ReadRecord(buf_, len_, pos);
    n->Parent = parent;
    if (!IsKnownKind(n->Kind)) RaiseTreeError("Malformed expression record: unknown node kind");
    const bool hasLeft = n->LeftOffset != 0;
    const bool hasRight = n->RightOffset != 0;
    const bool hasArguments = n->ArgumentsOffset != 0;
    // The children each kind needs, and no others.
    bool shapeOk;
    switch (n->Kind) {
      case ekUnary:
        shapeOk = hasLeft && !hasRight && n->Arguments.empty();
        break;
      case ekBinary:
      case ekPartial:
        shapeOk = hasLeft && hasRight && n->Arguments.empty();
        break;
      case ekFunction:
      case ekPredicate:
        shapeOk = !hasLeft && !hasRight;
        break;
      default:
        shapeOk = !hasLeft && !hasRight && n->Arguments.empty();
        break;
    }
    // An argument offset and a non-empty argument list must come together; either one alone is
    // rejected.
    if (!shapeOk || hasArguments != !n->Arguments.empty())
      RaiseTreeError("Malformed expression record: children do not fit the node kind");
    if ((n->Kind == ekFunction || n->Kind == ekPredicate) &&
        !IsValidArgumentCount(n->Kind, n->Code, n->ArgumentCount()))
      RaiseTreeError("Malformed expression record: argument count does not fit the function");
    if (n->Kind == ekColumn) RestoreTableName(*n);
    // The offsets describe the buffer, not the tree, and are cleared once the flags above have
    // captured them.
    n->LeftOffset = n->RightOffset = n->ArgumentsOffset = 0;
    if (hasLeft) n->Left = Read(pos, n, depth + 1);
    if (hasRight) n->Right = Read(pos, n, depth + 1);
    // ReadRecord has already given the list its length; this fills the slots in the order they
    // were written.
    for (auto& a : n->Arguments) a = Read(pos, n, depth + 1);
    return node.release();
  }

 private:
  const uint8_t* buf_;
  int32_t len_;
};

// One level of the legacy rewrite; with Apply clear it only checks that the
// rewrite is possible.
void MoveNode(TExpToken* node, bool apply) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case ekUnary:
      return MoveNode(node->Left, apply);
    case ekBinary:
    case ekPartial:
      MoveNode(node->Left, apply);
      return MoveNode(node->Right, apply);
    case ekFunction:
    case ekPredicate:
      break;
    default:
      return;
  }
  // Every argument must find its link: a surplus one would be dropped.
  if (!apply && !IsValidArgumentCount(node->Kind, node->Code, node->ArgumentCount()))
    RaiseTreeError("Expression cannot be sent: argument count does not fit the function");
  auto arg = [node](int32_t i) { return node->GetArgument(i); };
  // Chains Next through the Right link of Holder, which must not have one.
  auto chain = [apply](TExpToken* holder, TExpToken* next) {
    if (holder == nullptr || next == nullptr) return;
    if (holder->Right != nullptr && holder->Right != next)
      RaiseTreeError(
          "Expression cannot be sent in the layout of this server: an argument with a right "
          "operand "
          "cannot be chained");
    if (apply) holder->Right = next;
  };
  TExpToken* left = nullptr;
  TExpToken* right = nullptr;
  TExpToken* third = nullptr;
  const uint8_t code = node->Code;
  if (node->Kind == ekFunction) {
    if (IsAggregateCode(code) || code == eoUpper || code == eoLower || code == eoLength ||
        (code >= eoExtractYear && code <= eoExtractSecond) || code == eoAbs) {
      left = arg(0);
    } else if (code == eoSubstring) {
      left = arg(0);
      right = arg(1);
      chain(arg(1), arg(2));
    } else if (code == eoReplace) {
      // The legacy order differs from the list: argument 2 goes to Left, argument 0 to Right, and
      // argument 1 hangs from argument 0.
      left = arg(2);
      right = arg(0);
      chain(arg(0), arg(1));
    } else if (code == eoPos || code == eoOccurs || (code >= eoTrimLeading && code <= eoTrimBoth)) {
      left = arg(1);
      right = arg(0);
    } else if (code == eoCast) {
      left = arg(0);
      right = arg(1);
      chain(arg(1), arg(2));
    } else if (code == eoIf) {
      left = arg(0);
      right = arg(1);
      third = arg(2);
      MoveNode(right, apply);
      MoveNode(third, apply);
    } else if (code == eoRound) {
      left = arg(0);
      right = arg(1);
    } else {
      // COALESCE, IFNULL, the text-search functions, LASTAUTOINC and
      // IDENT_CURRENT keep their lists, which the legacy layout does not carry.
      return;
    }
  } else {
    left = arg(0);
    if (code == eoLike || code == eoNotLike || code == eoInSubSelect || code == eoNotInSubSelect) {
      right = arg(1);
    } else if (code == eoInList || code == eoNotInList) {
      right = arg(1);
      // For x IN (1, 2, 3) the node's Right is 1, the Right of 1 is 2, and the Right of 2 is 3.
      for (int32_t i = 1; i + 1 < node->ArgumentCount(); ++i) chain(arg(i), arg(i + 1));
    } else if (code == eoBetween || code == eoNotBetween) {
      right = arg(1);
      chain(arg(1), arg(2));
    } else {
      return;
    }
  }
  MoveNode(left, apply);
  if (!apply) return;
  node->Left = left;
  node->Right = right;
  node->Third = third;
  // The children are now reached through the links, so the list must let go of them. Parent
  // pointers are not changed: a chained argument keeps the Parent it had.
  node->Arguments.clear();
}

}  // namespace

int32_t WriteExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer) {
  return WriteTree(root, buffer, false);
}

int32_t WriteLegacyExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer) {
  return WriteTree(root, buffer, true);
}

// Returns the number of bytes used, which can be less than length; bytes behind the tree are not
// examined. The caller owns root, which stays null for an empty buffer or when reading raises.
int32_t ReadExpressionTree(const uint8_t* buffer, int32_t length, TExpToken*& root) {
  root = nullptr;
  if (buffer == nullptr || length <= 0) return 0;
  int32_t pos = 0;
  TTreeReader reader(buffer, length);
  root = reader.Read(pos, nullptr, 1);
  return pos;
}

void MoveArgumentsToChildren(TExpToken* root) {
  if (root == nullptr) return;
  CheckDepth(root);
  // The first pass only checks and raises before any link has changed; the second applies the
  // moves, so a refused tree keeps its original form.
  MoveNode(root, false);
  MoveNode(root, true);
}

}  // namespace ordo
