// One boolean key of the user's dconf database (where GSettings keeps the desktop's settings),
// read from the database file and written through dconf's own writer service, without GLib.
//
// The accessibility switch needs to know whether the user had set a key at all, not only its
// value: GSettings answers the schema's default for a key nobody set, and writing that default
// back would leave a value the user never chose. The database is the GVDB file
// $XDG_CONFIG_HOME/dconf/user (~/.config/dconf/user), the "user" database of dconf's default
// profile; a desktop with another profile is not read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::linux_os {

// What the user's database holds for a key: nothing (never set, or reset), or a boolean.
struct DconfUserValue {
  bool set = false;
  bool value = false;
  friend bool operator==(const DconfUserValue&, const DconfUserValue&) = default;
};

// The user database's file, from the environment.
std::string dconfUserDatabasePath();

// The key's value in the database file at path ("/org/gnome/desktop/interface/name" form). A
// missing file holds nothing; empty when the file cannot be read, is no database, or holds
// something other than a boolean there.
std::optional<DconfUserValue> readDconfUserValue(const std::string& path, std::string_view key);

// The body of dconf's Writer.Change call that makes the key hold value (unset: reset it), as
// dconf serialises a change set (a GVariant "a{smv}", little-endian).
std::string dconfChangeset(std::string_view key, const DconfUserValue& value);

}  // namespace velmora::platform::linux_os
