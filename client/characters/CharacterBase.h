// The common base of a character's parts.
//
// Every per-character object (the flags, the save data, the log, the connection, ...) is
// owned by the character's aggregate classCommonData and reaches its siblings through the
// back pointer `common`.
#pragma once

namespace Qor {

class classCommonData;

class classCharacterBase {
public:
    explicit classCharacterBase(classCommonData* common) : common(common) {}
    virtual ~classCharacterBase() = default;
    classCharacterBase(const classCharacterBase&) = delete;
    classCharacterBase& operator=(const classCharacterBase&) = delete;

    classCommonData* const common;  // the aggregate that owns this part; not owned
};

} // namespace Qor
