#pragma once
// Turns the view records into template dictionaries for "report.html" and
// "reports.html".

#include <string>
#include <vector>

#include "base/time.h"
#include "center/view.h"
#include "report/reports.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace korvane::center {

void fillReportPage(const reportView& v, ctemplate::TemplateDictionary& dict);
void fillReportList(const std::vector<report::Meta>& items, ctemplate::TemplateDictionary& dict);
// One row of a report list: SHORT, KIND, VERDICT, NODE, TIME.
void fillReportItem(const report::Meta& m, ctemplate::TemplateDictionary& item);
// "2026-03-14 09:30 +08:00": the time in the zone it carries.
std::string pageTime(const base::Time& t);

}  // namespace korvane::center
