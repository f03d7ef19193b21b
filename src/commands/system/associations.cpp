#include "commands/system/associations.h"

namespace md::system {

namespace {

constexpr std::string_view kClasses = "Software\\Classes";
constexpr std::string_view kCapabilities = "Software\\Melodrift\\Capabilities";

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '\\';
  s += b;
  return s;
}

bool names_prog_id(desktop::Registry& reg, const std::string& key, std::string_view value_name) {
  auto v = reg.query_value(key, value_name);
  if (!v) return false;
  auto text = desktop::registry_text(*v);
  return text && *text == kProgId;
}

}  // namespace

bool toggle_file_association(desktop::Registry& reg, std::string_view extension, bool active,
                             const AssociationEnv& env) {
  if (!reg.create_key(kClasses)) return false;
  const std::string ext_key = join(kClasses, extension);

  if (!active) {
    if (reg.open_key(ext_key)) {
      if (names_prog_id(reg, ext_key, "")) reg.set_value(ext_key, "", desktop::reg_sz(""));
      const std::string open_with = join(ext_key, "OpenWithProgids");
      if (reg.open_key(open_with)) reg.delete_value(open_with, kProgId);
    }
    if (env.announce_change) env.announce_change();
    return true;
  }

  const std::string prog_key = join(kClasses, kProgId);
  if (!reg.create_key(prog_key)) return false;
  reg.set_value(prog_key, "", desktop::reg_sz("Melodrift Audio File"));

  std::string exe = env.executable_path ? env.executable_path() : std::string();

  const std::string icon_key = join(prog_key, "DefaultIcon");
  if (reg.create_key(icon_key)) reg.set_value(icon_key, "", desktop::reg_sz(exe + ",0"));

  const std::string command_key = join(prog_key, "shell\\open\\command");
  if (!reg.create_key(command_key)) return false;
  reg.set_value(command_key, "", desktop::reg_sz("\"" + exe + "\" \"%1\""));

  if (reg.create_key("Software\\Melodrift")) {
    if (reg.create_key(kCapabilities)) {
      reg.set_value(kCapabilities, "ApplicationDescription", desktop::reg_sz("A High-Performance Music Player"));
      reg.set_value(kCapabilities, "ApplicationName", desktop::reg_sz("Melodrift"));
      const std::string fa = join(kCapabilities, "FileAssociations");
      if (reg.create_key(fa))
        for (auto e : kAssociationExtensions) reg.set_value(fa, e, desktop::reg_sz(kProgId));
    }
  }

  if (reg.open_key("Software\\RegisteredApplications"))
    reg.set_value("Software\\RegisteredApplications", "Melodrift", desktop::reg_sz(kCapabilities));

  if (!reg.create_key(ext_key)) return false;
  reg.set_value(ext_key, "", desktop::reg_sz(kProgId));
  const std::string open_with = join(ext_key, "OpenWithProgids");
  if (reg.create_key(open_with)) reg.set_value(open_with, kProgId, desktop::reg_sz(""));

  if (env.announce_change) env.announce_change();
  return true;
}

std::map<std::string, bool> check_file_associations(desktop::Registry& reg) {
  std::map<std::string, bool> result;
  const bool classes_open = reg.open_key(kClasses);
  for (auto e : kAssociationExtensions) {
    bool associated = false;
    const std::string choice =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + std::string(e) + "\\UserChoice";
    if (reg.open_key(choice)) associated = names_prog_id(reg, choice, "ProgId");
    if (!associated && classes_open) {
      const std::string ext_key = join(kClasses, e);
      if (reg.open_key(ext_key)) associated = names_prog_id(reg, ext_key, "");
    }
    result[std::string(e)] = associated;
  }
  return result;
}

}  // namespace md::system
