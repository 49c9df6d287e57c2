// The documents as the tests read them: their commands are run as a reader
// would run them, so the tests take them from the files rather than copy them.
#pragma once

#include <string>
#include <vector>

// The "## title" section of the Markdown file at path, from its heading to
// the next; empty when the file or the section is missing.
std::string doc_section(const char* path, const std::string& title);

// The fenced sh blocks of the "## title" section of the Markdown file at path, in
// order; empty when the file or the section is missing.
std::vector<std::string> doc_sh_blocks(const char* path, const std::string& title);

// text with every from replaced by to (a build path, a shorter loop).
std::string replaced(std::string text, const std::string& from, const std::string& to);
