// What a timeline says as a whole, checked once all of it has been read:
// the version of its format, its members, and what otherData says of the
// run and the recorder. The version is judged first, since a file of
// another version may differ in anything else.
#pragma once

#include <string>

#include "json_value.hpp"
#include "run.hpp"

namespace timeline_reading {

// Whether `key` names a member of a timeline's document.
bool is_document_member(const std::string &key);

// Whether `key` names a member of otherData that read_document reads: the
// reader keeps no other.
bool is_other_data_member(const std::string &key);

// The run and the recorder that the document `document` tells of, with no
// regions yet. `foreign`: whether the document had a member that no
// timeline has, or one twice. Throws InputError, naming the file `path`,
// at the first fault.
Timeline read_document(const Value &document, bool foreign, const std::string &path);

}  // namespace timeline_reading
