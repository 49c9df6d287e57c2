/*
 * Words the library's list of serial ports as one line of text, with its own wording for none.
 */
#include "ports_here.h"

#include <brell/brell_link.h>

std::string ports_here()
{
    char names[1024];
    const int count = brell_link_list_ports(names, sizeof names);
    if (count == 0)
        return "no serial port is here (adapter unplugged, or its driver not loaded)";
    std::string text = count == 1 ? "the serial port here: " : "the serial ports here: ";
    std::string list = names;
    // Only names ended by a newline are taken: "a\nb\n" gives "a, b", an unended tail is dropped.
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
        text += (at == 0 ? "" : ", ") + list.substr(at, end - at);
    return text;
}
