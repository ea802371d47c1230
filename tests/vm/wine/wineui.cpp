// The recorded user-interface services of the Windows tests (wineui.h).
#include "wineui.h"

#include <map>
#include <utility>

namespace {

std::map<std::pair<QWidget *, int>, std::vector<std::string>> listRows;

}  // namespace

std::vector<WineBox> wineBoxes;

void listAppend(QWidget *window, int id, const std::string &text)
{
    listRows[{window, id}].push_back(text);
}

std::vector<std::string> wineListRows(QWidget *window, int id)
{
    const auto found = listRows.find({window, id});
    return found == listRows.end() ? std::vector<std::string>() : found->second;
}

void wineListsClear() { listRows.clear(); }

int warningBox(QWidget *, const std::string &text, const std::string &caption)
{
    wineBoxes.push_back({caption, text});
    return boxResultOk;
}

void wineBoxesClear() { wineBoxes.clear(); }
