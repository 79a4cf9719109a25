// The install worker and the progress record through which it reports to the progress dialog.
//
// How it works: the prerequisite dialog starts InstallThreadProc on a worker thread and runs the
// progress dialog modally. The worker writes only the progress record, and only under m_lock, once
// per component; the progress dialog copies the record under the same lock on its 100 ms timer
// and closes at the first tick after the worker thread has ended. The worker never touches a
// window, and the survey results it reads are not written while it runs.
#pragma once

#include <mutex>
#include <string>

#include "media_check.h"
#include "platform.h"
#include "survey.h"

namespace setup {

struct ProgressRecord {
    int m_nTotal = 0;           // components to install; written before the worker starts
    int m_nCurrent = 0;         // 1-based ordinal of the component being installed
    std::wstring m_strCaption;  // "Installing... k of n"
    std::wstring m_strStatus;   // "<name>..."
    std::mutex m_lock;          // guards m_nCurrent, m_strCaption and m_strStatus
};

// One consistent copy of the guarded members of a ProgressRecord.
struct ProgressSnapshot {
    int current = 0;
    std::wstring caption;
    std::wstring status;
};

ProgressSnapshot CopyProgress(ProgressRecord& record);

// What the worker thread is given: all it reads and the one record it writes.
struct InstallJob {
    Platform& platform;
    const SurveyResult& survey;
    ProgressRecord& record;
    MediaCheck* media = nullptr;  // a pinned media's check, through which every installer starts
};

// Runs the installer of every missing component in index order, each to its end, publishing
// each component in the record before its installer starts; with a media check, none once it has
// found the media changed.
void InstallMissingComponents(Platform& platform, const SurveyResult& survey, ProgressRecord& record,
                              MediaCheck* media = nullptr);

// The worker thread's entry: parameter is an InstallJob. Returns 0.
unsigned InstallThreadProc(void* parameter);

// The progress bar position (range 0..1000) while component current of total is installed:
// 990 * current / total, multiplied first so that the bar moves for any total.
int ProgressPosition(int current, int total);

}  // namespace setup
