/*
 * Builds the help screen, the version line and a command's help text as plain strings from the App
 * and Command descriptions. helpScreen writes the fixed section headings in order, then two runs
 * of two-column rows: one row for the help command and one row for each option that is not hidden.
 * namesCell and descriptionCell build an option's two cells, and appendRun pads the first cells so
 * that the second column lines up within each run.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

#include "sys/quote.h"

namespace strova {
namespace {

struct Row {
  std::string first;  ///< with its leading blanks
  std::string second;
};

// Every first cell of a run is filled up to the widest one plus two blanks.
void appendRun(std::string& out, const std::vector<Row>& rows) {
  size_t width = 0;
  for (const Row& row : rows)
    width = std::max(width, row.first.size());
  for (const Row& row : rows) {
    out += row.first;
    // Width is the widest first cell, so every row gets at least two blanks; with first cells of
    // 10 and 7 characters, they get 2 and 5 blanks and both descriptions start at column 12.
    out.append(width + 2 - row.first.size(), ' ');
    out += row.second;
    out += '\n';
  }
}

std::string namesCell(const Flag& flag) {
  // The three-blank indent makes a size above 3 mean that a name is already written, so ", " only
  // ever separates the name from the alias.
  std::string cell = "   ";
  for (std::string_view name : {flag.name, flag.alias}) {
    if (name.empty()) continue;
    if (cell.size() > 3) cell += ", ";
    // A one-character name takes one hyphen and a longer one takes two, and a text or list option
    // repeats " value" after each name, giving for example "   -o value, --out value".
    cell += name.size() == 1 ? "-" : "--";
    cell += name;
    if (flag.kind != FlagKind::kSwitch) cell += " value";
  }
  return cell;
}

std::string descriptionCell(const Flag& flag) {
  std::string cell(flag.usage);
  // Only a text option with a non-empty default shows it, escaped by quoted().
  if (flag.kind == FlagKind::kText && !flag.defaultValue.empty())
    cell += " (default: " + quoted(flag.defaultValue) + ")";
  return cell;
}

}  // namespace

std::string helpScreen(const App& app) {
  std::string out = "NAME:\n   ";
  out.append(app.name).append(" - ").append(app.usage);
  out.append("\n\nUSAGE:\n   ").append(app.usageText);
  out.append("\n\nVERSION:\n   ").append(app.version);
  out.append("\n\nCOMMANDS:\n");
  const Command& help = app.helpCommand;
  std::string names = "     ";
  names.append(help.name).append(", ").append(help.alias);
  // The help command forms a run of its own, so its padding does not depend on the option names.
  appendRun(out, {{names, std::string(help.usage)}});

  out += "\nGLOBAL OPTIONS:\n";
  std::vector<Row> options;
  for (const Flag& flag : app.flags)
    if (!flag.hidden) options.push_back({namesCell(flag), descriptionCell(flag)});
  appendRun(out, options);
  return out;
}

std::string versionLine(const App& app) {
  std::string line(app.name);
  line.append(" version ").append(app.version).append("\n");
  return line;
}

std::string commandHelp(const App& app, const Command& command) {
  std::string displayName(app.name);
  displayName.append(" ").append(command.name);
  std::string out = "NAME:\n   ";
  out.append(displayName).append(" - ").append(command.usage);
  out.append("\n\nUSAGE:\n   ").append(displayName).append(" ").append(command.argsUsage);
  out.append("\n");
  return out;
}

}  // namespace strova
