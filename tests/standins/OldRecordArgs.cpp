// OldRecordArgs: RecordArgs with the version block of an older release.
#include "RecordArgs.cpp"
