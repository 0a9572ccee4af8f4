// The texts in which every front end tells the operator how a flashing run goes: the
// phase lines and the verdicts, as the dialog shows them and the command line prints
// them.
#pragma once

namespace job {

inline constexpr const char* kTextErasing = "Erasing Flash.....";
// The programming line: the per cent figure, then the '%' character.
inline constexpr const char* kFormatProgramming = "Programming..%d %c";
inline constexpr const char* kTextProgramming = "Programming..";
inline constexpr const char* kTextUploadComplete = "Upload Complete";
inline constexpr const char* kTextUploadSucceeded = "Success To Upload Flash..";
inline constexpr const char* kTextUploadFailed = "Failed To Upload Flash..";

}  // namespace job
