// Resource identifiers of Folvane.exe.
#pragma once

// Numbers that tie the code to the program's resources, in three groups: icon, dialog, cursor and
// bitmap, then the controls, then the strings. A number changed here has to change in the
// resources too, or the lookup at run time misses its item.
#define IDI_FOLVANE             101
#define IDD_MAIN                102
#define IDC_HAND_CURSOR         104
#define IDB_PICTURE             105

#define IDC_VERSIONS_REMOVE     1003
#define IDC_VERSIONS_HEADING    1004
#define IDC_VERSIONS_STATUS     1005
#define IDC_PRODUCT_LINK        1006
#define IDC_PICTURE             1007
#define IDC_AUTO_UPDATE         1008
#define IDC_FILES_HEADING       1012
#define IDC_FILES_STATUS        1013
#define IDC_FILES_REMOVE        1014
#define IDC_FMD_HEADING         1015
#define IDC_FMD_TOGGLE          1017

// IDS_VERSIONS_REMOVED and IDS_FILES_REMOVED serve both the running progress and the final
// message.
#define IDS_VERSIONS_REMOVED    1
#define IDS_VERSIONS_HEADING    2
#define IDS_VERSIONS_REMOVE     3
#define IDS_VERSIONS_NONE       4
#define IDS_VERSIONS_ONE        5
#define IDS_VERSIONS_MANY       6
#define IDS_AUTO_UPDATE         7
#define IDS_FILES_HEADING       8
#define IDS_FILES_REMOVE        9
#define IDS_FILES_STATUS        10
#define IDS_FILES_REMOVED       11
#define IDS_FILE_DELETED        12
#define IDS_FMD_HEADING         13
#define IDS_FMD_ENABLE          14
#define IDS_FMD_DISABLE         15
#define IDS_FMD_NOTE_UNKNOWN    16
#define IDS_FMD_NOTE_KNOWN      17
