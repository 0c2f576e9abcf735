/*
 * Declares the function that copies the listed files, the site's origin and a sample node into a
 * ctemplate dictionary.
 */
#pragma once
// The download page's template values.

#include <string>
#include <vector>

#include "center/dl_index.h"

namespace ctemplate {
// Enough for a reference parameter, and spares includers the ctemplate headers.
class TemplateDictionary;
}

namespace korvane::center {

void fillDownloadPage(const std::vector<dlFile>& files, const std::string& origin, const std::string& sample,
                      ctemplate::TemplateDictionary& dict);

}  // namespace korvane::center
