// Where the module's help contexts point in its help document, SCRIVA.HTML,
// which is installed next to the module: the section each context opens.
#pragma once

#include <string>
#include <vector>

namespace wb {

constexpr char HELP_DOCUMENT[] = "SCRIVA.HTML";

struct HelpSection {
    int context;
    const char* id;  // the section's id in the document
};

// Every context the module uses, in order.
const std::vector<HelpSection>& HelpSections();

// The section id a context opens; null for a context the document has none for.
const char* HelpSectionFor(int context);

// Where a document the host opens lies: the file of that name (case ignored)
// next to the module being run, or next to the executable; empty when there
// is none.
std::string HelpDocumentPath(const std::string& name);

}  // namespace wb
