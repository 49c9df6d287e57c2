/*
 * Finds text by plain string search: doc_section cuts one section out of the file, and
 * doc_sh_blocks searches only inside that cut.
 */
#include "doc_text.h"

#include <fstream>
#include <sstream>

std::string doc_section(const char* path, const std::string& title)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t start = text.find("\n## " + title + "\n");
    if (start == std::string::npos)
        return "";
    // For the last section end is npos; end - start is then still huge, and substr stops at the
    // end of the text.
    const size_t end = text.find("\n## ", start + 1);
    return text.substr(start, end - start);
}

std::vector<std::string> doc_sh_blocks(const char* path, const std::string& title)
{
    std::vector<std::string> blocks;
    const std::string section = doc_section(path, title);
    for (size_t at = section.find("```sh\n"); at != std::string::npos; at = section.find("```sh\n", at)) {
        const size_t body = at + 6;
        const size_t close = section.find("```\n", body);
        if (close == std::string::npos)
            break;
        blocks.push_back(section.substr(body, close - body));
        at = close + 4;
    }
    return blocks;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Going on behind the inserted text keeps the loop finite when to itself contains from.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
