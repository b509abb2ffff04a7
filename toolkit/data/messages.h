/*
 * Holds the message texts as compile-time string views over literals, so they need no set-up
 * before use and stay valid for the whole run. Code that raises an error passes one of them with
 * its arguments, as TParams::ParamByName does with kParameterNotFound and the name it looked for.
 * Arguments fill the placeholders by position, so the order within a text is a contract with its
 * callers. The wording counts too: a test compares the finished kNoIndexForFields text letter for
 * letter.
 */
#pragma once
// The fixed English texts of the toolkit's data layer, in one place. "%s"
// and "%d" are filled by Format (text_utils.h). Callers quote these
// constants; no other copy of a text exists.

#include <string_view>

namespace tk {

// Datasets.
inline constexpr std::string_view kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view kDataSetClosed =
    "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kDataSetEmpty =
    "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view kNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view kRecordNotFound = "Record not found";
inline constexpr std::string_view kBookmarkNotFound = "Bookmark not found";
inline constexpr std::string_view kCircularDataLink = "Circular data links are not allowed.";
inline constexpr std::string_view kKeyViolation = "Key violation";

// Fields and definitions.
inline constexpr std::string_view kFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view kFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view kFieldReadOnly = "Field '%s' cannot be modified";
// Takes the field name, then the expected and the actual type, all as text; swapping the last two
// would still format but report the reverse.
inline constexpr std::string_view kFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
// The name is text but both sizes are %d, so the arguments differ in kind as well as in order.
inline constexpr std::string_view kFieldSizeMismatch =
    "Size mismatch for field '%s', expecting: %d actual: %d";
// The refused value comes before the field name here, unlike in the mismatch texts, and the limits
// follow, lower one first: "300 is not a valid value for field 'X'. The allowed range is 0 to
// 255".
inline constexpr std::string_view kFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr std::string_view kFieldAccessError = "Cannot access field '%s' as type %s";
// The rejected text comes first and the field name second, as in kFieldRangeError.
inline constexpr std::string_view kInvalidBoolValue =
    "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view kFieldNoDataSet = "Field '%s' has no dataset";
inline constexpr std::string_view kFieldTypeNotSupported = "Field '%s' is of an unsupported type";
inline constexpr std::string_view kFieldNameMissing = "Field name missing";
inline constexpr std::string_view kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view kInvalidFieldSize = "Invalid field size";
inline constexpr std::string_view kNotBlobField = "Field '%s' is not a BLOB field";
inline constexpr std::string_view kLookupInfoError =
    "Lookup information for field '%s' is incomplete";

// Indexes.
inline constexpr std::string_view kNoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view kIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view kDuplicateIndexName = "Duplicate index name '%s'";

// Parameters.
inline constexpr std::string_view kParameterNotFound = "Parameter '%s' not found";

// Lists and streams.
inline constexpr std::string_view kListIndexError = "List index out of bounds (%d)";
inline constexpr std::string_view kDuplicateString = "String list does not allow duplicates";
inline constexpr std::string_view kSortedListError = "Operation not allowed on sorted string list";
inline constexpr std::string_view kReadError = "Stream read error";
inline constexpr std::string_view kWriteError = "Stream write error";
inline constexpr std::string_view kFileOpenError = "Cannot open file \"%s\"";
inline constexpr std::string_view kFileCreateError = "Cannot create file \"%s\"";

// Variants.
inline constexpr std::string_view kVariantConvertError =
    "Could not convert variant of type (%s) into type (%s)";
inline constexpr std::string_view kVariantArrayIndex = "Variant array index out of bounds";

}  // namespace tk
