// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDD_SETUP_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_WAIT_DIALOG 130
// The pinned media's list (RCDATA), only in a build that pins its media.
#define IDR_PINNED_MEDIA 140
// The one message: the pinned media has changed.
#define IDS_MEDIA_CHANGED 200
#define IDS_MEDIA_CHANGED_CAPTION 201
#define IDC_COMPONENT_LIST 1000
#define IDC_INSTALL_PROGRESS 1001

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
