// UpdateAnswer: the update service's query and its answer. Builds the query
// text, reads the XML answer into plain values and judges them: the offered
// version, the texts of the questions and the files of the update. Every
// name the answer gives is untrusted; an answer that holds anything but plain
// file names, HTTPS addresses and bounded texts is refused as a whole.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"
#include "store/XmlDocument.h"

// One url element of the answer.
struct UpdateFile
{
    WideString url;    // the download address (HTTPS)
    WideString name;   // file name in the program's folder; empty for an installer
    WideString zip;    // archive to download instead, extracted; may be empty
};

class UpdateAnswer
{
public:
    enum
    {
        MaxFiles = 32,
        MaxTextLength = 4096,   // characters of a question or an address
        MaxNameLength = 128,    // characters of a file name
        MaxAnswerBytes = 1024 * 1024,
    };

    UpdateAnswer();
    ~UpdateAnswer();

    UpdateAnswer(const UpdateAnswer&) = delete;
    UpdateAnswer& operator=(const UpdateAnswer&) = delete;

    // Reads the answer below `base` (null: the document), with the texts in
    // `language` (a two-letter name) or else in English. 1 when the answer
    // offers an update whose every part passed the checks; 0 otherwise, and
    // then nothing of it is to be used.
    int Read(XmlDocument& document, XmlNode base, const wchar_t* language);

    // "%s%cv=%s&id=%s": the short query form.
    static int ShortQuery(const wchar_t* queryUrl, const wchar_t* version, const wchar_t* machineId, WideString& out);
    // The inventory query form.
    static int LongQuery(const wchar_t* queryUrl, const wchar_t* language, const wchar_t* machineId,
                         const wchar_t* itemType, const wchar_t* itemName, const wchar_t* version, WideString& out);
    // "major.minor", each a run of one to nine decimal digits and nothing else.
    static int ParseVersion(const wchar_t* text, unsigned int& major, unsigned int& minor);
    static int IsNewer(unsigned int major, unsigned int minor, unsigned int ownMajor, unsigned int ownMinor);
    // A name that can only mean a file directly in a folder: not empty, no
    // folder separator, no "..", no drive or colon, no wildcard or control
    // character, no device name, no trailing dot or blank.
    static int IsPlainFileName(const wchar_t* name);
    // The file name of an installer: its zip attribute, else the text of its
    // address after the first "=", else after the last slash; 0 unless that
    // whole text is a plain file name.
    static int InstallerName(const UpdateFile& file, WideString& out);

    WideString applicationName;
    WideString infoText;
    WideString helpUrl;
    WideString versionText;
    unsigned int major;
    unsigned int minor;
    WideString execute;   // empty: the program itself is started
    WideString restartText;
    int hasRestart;   // update\restart was found (its text may be empty)
    UpdateFile files[MaxFiles];
    int fileCount;
    int tooManyFiles;

private:
    static int CollectFile(int kind, XmlNode node, const WideString& name, const WideString& value, void* userData,
                           XmlDocument* document);
    int ReadLocalized(XmlDocument& document, XmlNode base, const wchar_t* path, const wchar_t* language,
                      WideString& out);
    int CheckFiles();
};
