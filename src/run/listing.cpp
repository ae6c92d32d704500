// Listing rows, headings and totals.
#include "run/listing.h"

#include <string.h>

#include "format/dos_time.h"
#include "format/names.h"
#include "run/list_format.h"

namespace qov {

namespace {

// Indexed by the header's host_os, so the order must match the numbers stored in archives.
const char* const kHostNames[] = {"MS-DOS",   "PRIMOS", "UNIX",     "AMIGA",   "MAC-OS", "OS/2",
                                  "APPLE GS", "ATARI ST", "NEXT",   "VAX VMS", "WIN95"};
constexpr size_t kHostCount = sizeof kHostNames / sizeof kHostNames[0];
const char kUnknownHost[] = "UNKNOWN";
constexpr size_t kShortNameWidth = 12;
constexpr size_t kYearDigitsSkipped = 2;  // rows show the year with two digits

const char* host_name(uint8_t host_os) { return host_os < kHostCount ? kHostNames[host_os] : kUnknownHost; }

// Whatever is neither binary nor text is shown as D, unknown type numbers included.
char type_letter(uint16_t file_type) {
    if (file_type == kTypeBinary) return 'B';
    if (file_type == kTypeText) return 'T';
    return 'D';
}

// Sizes are shown as the signed 32-bit values they are in the archive's arithmetic.
long as_signed(uint32_t v) { return static_cast<long>(static_cast<int32_t>(v)); }

// Prints what stands left of the figures and leaves the line open for list_member to finish. The
// verbose form first puts the name, Unix mode and comment on lines of their own, then starts the
// row with a revision and host field of 13 columns, as wide as the short form's name field.
void print_name_column(Console& console, const Options& options, const RunState& run, const ArchiveHeader& header) {
    if (run.verbose_listing) {
        console.print("%-12s\n", header.name);
        if (header.has_unix_record()) {
            char mode[kModeTextSize];
            mode_text(mode, header.unix_record.type, header.unix_record.mode);
            console.print("%s\n", mode);
        }
        if (header.comment[0]) {
            if (options.opt('A'))
                console.print("%s", header.comment);
            else
                console.print_comment(header.comment);
        }
        console.print("%2d  %-8s ", header.archiver_version, host_name(header.host_os));
    } else if (strlen(header.file_name) <= kShortNameWidth) {
        console.print("%-12s ", header.file_name);
    } else {
        // A name over 12 characters keeps its line to itself, and the blanks on the next line
        // stand in for the name column so that the figures still line up.
        console.print("%-12s\n             ", header.file_name);
    }
}

}  // namespace

void print_list_headings(Console& console, const RunState& run) {
    if (run.verbose_listing) console.print("Pathname/Comment\n");
    console.print(run.verbose_listing ? "Rev Host OS  " : "Filename     ");
    console.print("  Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n");
    console.print("------------ ---------- ---------- ----- ----------------- -------- ---- ----\n");
}

// Prints the headings before the first row, which it knows by a file_count of zero. It does not
// raise that count itself, so the count must advance between rows or the headings repeat.
void list_member(Console& console, const Options& options, RunState& run, const ArchiveHeader& header) {
    if (run.file_count == 0) print_list_headings(console, run);
    // Compressed size is the part and original size the whole: 250 of 1000 gives 250, printed as
    // 0.250, and an empty member gives 0.000.
    const uint16_t r = ratio_per_mille(static_cast<int32_t>(header.compressed_size),
                                       static_cast<int32_t>(header.original_size));
    run.total_original += header.original_size;
    run.total_compressed += header.compressed_size;
    char date[kTimestampTextSize];
    format_timestamp(date, header.timestamp);
    char attributes[kAttributeTextSize] = "";
    // Only for DOS-like hosts is file_mode read as DOS attribute bits; for others the text stays
    // empty and %4s fills the column with blanks.
    if (is_dos_like_host(header.host_os)) attribute_text(attributes, header.file_mode);

    print_name_column(console, options, run, header);
    // The last four characters are the TPMG columns: type, a plus when filespec_pos is positive as
    // a signed 16-bit value, method, and G for a garbled member.
    console.print("%10ld %10ld %u.%03u %s %08lX %4s %c%c%u%c\n", as_signed(header.original_size),
                as_signed(header.compressed_size), r / 1000u, r % 1000u, date + kYearDigitsSkipped,
                static_cast<unsigned long>(header.file_crc), attributes, type_letter(header.file_type),
                static_cast<int16_t>(header.filespec_pos) > 0 ? '+' : ' ', static_cast<unsigned>(header.method),
                header.garbled ? 'G' : ' ');
}

// The column totals appear only when a listing had at least one row, since without rows no
// headings were printed above them. Other runs get the bare count.
void print_totals(Console& console, const RunState& run) {
    if (run.mode == kModeList && run.file_count > 0) {
        // Taken from the summed sizes, so large members weigh more: 10 of 100 and 900 of 1000 give
        // 910 of 1100, or 0.827, not the 0.500 average.
        const uint16_t r = ratio_per_mille(static_cast<int32_t>(run.total_compressed),
                                           static_cast<int32_t>(run.total_original));
        console.print("------------ ---------- ---------- -----\n");
        console.print(" %5d files %10ld %10ld %u.%03u\n", run.file_count, as_signed(run.total_original),
                    as_signed(run.total_compressed), r / 1000u, r % 1000u);
    } else {
        console.print(" %5d file(s)\n", run.file_count);
    }
}

}  // namespace qov
