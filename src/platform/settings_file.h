// quillet.conf: the settings a board's programs share, in the board's main
// directory, so that no caller has to repeat them in its environment.
//
// Each line is NAME=value with the name of one environment variable the
// programs read; blank lines and lines beginning with "#" are left alone.
// The environment wins: a setting fills in only what it left unset.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

inline constexpr std::string_view kSettingsFileName = "quillet.conf";

struct SettingsRead {
  bool found = false;     // the board has a settings file
  std::string complaint;  // why it is refused, for standard error; empty: taken
};

// Fills in `options` from the settings text; returns the first wrong line's
// complaint ("quillet.conf line 3: ..."), or empty.
std::string MergeSettings(std::string_view text, HostOptions& options);

// Reads quillet.conf in the host's working directory and merges it into
// `options`. A file that is not owned by the running user or the
// superuser, or that others may write, is refused: it can name a program
// to run.
SettingsRead ReadSettingsFile(Host& host, HostOptions& options);

// For a program's start: reads the settings file through `host`, made
// from `options`, and where there is one merges it into `options` and
// returns a host made again from them; else returns `host`. Sets
// `complaint` when the file is refused; the host returned can still
// report it.
std::shared_ptr<Host> WithSettings(std::shared_ptr<Host> host, HostOptions& options,
                                   const std::function<std::shared_ptr<Host>(HostOptions)>& make,
                                   std::string& complaint);

// Enters the board whose directory `host` names its files from (`board`,
// as the sysop gave it, for the words; empty: the current one): that
// directory must be there, and its settings are taken as WithSettings
// takes them. Returns what the program refuses to go on with, empty when
// it may: "cannot enter the board's directory DIR: why", or the settings
// file's complaint.
std::string EnterBoard(std::shared_ptr<Host>& host, HostOptions& options,
                       const std::function<std::shared_ptr<Host>(HostOptions)>& make,
                       std::string_view board);

}  // namespace quillet
