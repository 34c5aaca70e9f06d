// What the commands print: a table for people, or one JSON object on
// standard output with --json, all through the one Printer.  Texts from the
// file are 8-bit and printed as UTF-8, every text for people through
// forPeople (text.h).
#pragma once

#include "args.h"
#include "printer.h"
#include "profile/operations.h"
#include "session.h"
#include "state.h"

#include <string>
#include <vector>

// show: every section of the open file with its state; keys too with
// --keys (always with --json); the file's verdict when it is not OK.
// Printed from the library's records, not from copies: a first walk counts
// the sections and sizes the table's columns, a second prints the rows.  A
// walk that fails fills failure and returns false; the first ends before
// anything is printed, so its failure leaves the output empty.
bool printSections(const ToolOptions &options, ProfileSession &session, Printer &out,
                   Failure &failure);
// verify: the verdict and, one a line, each section that is not ok and
// why; the hint to try --decode for a file that holds sections so.  With
// --json every section, as show.  verdict receives the file's verdict.
bool printVerdict(const ToolOptions &options, ProfileSession &session, Printer &out,
                  FileVerdict &verdict, Failure &failure);
// find: one section's information.
void printSectionInfo(const ToolOptions &options, const ProfileSectionInfo &info, Printer &out);
// get: the value and a line feed; with --json the key's object.  A damaged
// section's value comes with a warning on standard error.
void printValue(const ToolOptions &options, const ProfileSectionInfo &info,
                const std::string &value, Printer &out);
// The commands that change a file: nothing, unless --verbose (what, for
// people) or --json ({"status": 0}).
void printDone(const ToolOptions &options, Printer &out, const std::string &what);
// Any failure, on standard error for people: "kvprofile: FILE:LINE: the
// rule" for a line the load refused, then "kvprofile: FILE: failed with
// status N" and the collector's texts, one a line, then any other reason
// the library gave (the system's, a refused value's rule) on its own line;
// with --json {"status", "messages", "detail", "line"} on standard output.
// sentence: the tool's own, said first (what is wrong in the operator's
// words, and the next step); empty: operatorSentence's.
void printFailure(const ToolOptions &options, const Failure &failure, Printer &out,
                  std::string sentence = "");
// The tool's sentence for a failure whose rule the library gives in its own
// terms or not at all: a file in UTF-16, a refused section name or version
// by the rule it broke, a missing file or folder; or the reason the library
// gave without a line, which is the cause (the system's "Permission
// denied" for an open that the catalogue calls a missing file, a path over
// the limit).  "" for none.
std::string operatorSentence(const ToolOptions &options, const Failure &failure);
// get, keys, remove-key, remove-section: no such section or key.  One line
// on standard error (what: the missing thing); with --json the failure
// object.
void printMissing(const ToolOptions &options, const Failure &failure, const std::string &what,
                  Printer &out);
// A file the load read only in part (a line it could not decode): the
// sentence that verify prints, on standard error after what was printed;
// true when it was so, and the reading command then exits 2.
bool printReadInPart(const ToolOptions &options, const ProfileSession &session, Printer &out);
// get and keys: a warning on standard error for a section that no checksum
// protects (UNCHECKED), or for the keys (uncovered: their names) that
// follow its checksum line (UNCOVERED).
void printUnprotectedWarning(const SectionView &section, const std::vector<std::string> &uncovered,
                             Printer &out);
// --version: the tool's version and the library's.
void printVersion(const char *toolVersion, const char *libraryVersion, Printer &out);
// "kvprofile: " and the text, one line on standard error, after what the
// printer holds has gone out.
void printToolError(Printer &out, const std::string &text);
