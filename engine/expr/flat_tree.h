#pragma once
// Expression trees flattened into one byte buffer for a table server, and
// read back.
//
// Layout: one record per node (exp_token.h gives the record of one node),
// in pre-order: a node's record, then its left subtree, its right subtree,
// and then its third subtree (legacy layout) or its arguments one after the
// other (current layout). Offsets in a record are positions from the start
// of the buffer; the root is at 0, so an offset of 0 means "absent".
//
// Servers before version 3.04 (30400) take the legacy layout, which has no
// argument lists: MoveArgumentsToChildren first rewrites functions and
// predicates into Left, Right and Third links. Apply it to a copy made for
// sending (CopyExpressionTree), never to a tree that is still evaluated.

#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"

namespace ordo {

// The first server version that reads the current layout.
inline constexpr int32_t kCurrentTreeLayoutVersion = 30400;

// Write the tree into buffer (resized to exactly the bytes written) and
// return the total length; a nil root writes nothing and gives 0.
int32_t WriteExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer);
int32_t WriteLegacyExpressionTree(TExpToken* root, std::vector<uint8_t>& buffer);

// Reads a current-layout tree from length bytes at buffer into root (a new
// pooled tree owned by the caller) and returns the position after the last
// record read. A nil buffer or a length of 0 gives no tree and 0. Every read
// is checked against length; a malformed buffer (bad lengths, counts or
// kinds, a node without the children its kind needs, a function or predicate
// with an argument count its code does not take, nesting beyond
// kMaxExpressionDepth) raises ORDO_INVALIDFILTER and leaves root nil.
// The records carry no TableName: a column reference's table name is taken
// back from its text, where the parser keeps the qualifier ("T.S").
int32_t ReadExpressionTree(const uint8_t* buffer, int32_t length, TExpToken*& root);

// Rewrites the tree in place into the legacy shape (see the table in
// flat_tree.cpp). An argument that would have to be chained through its
// Right link while it already has a right operand (X IN (A + 1, 2)) cannot
// be carried by the legacy layout, and neither can a function or predicate
// with more arguments than its links hold: ORDO_INVALIDFILTER is raised
// before anything is changed.
void MoveArgumentsToChildren(TExpToken* root);

}  // namespace ordo
