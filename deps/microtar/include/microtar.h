// Tar archives, read and written through an operations table: the caller supplies read, write,
// seek and close over whatever holds the archive (a storage file, a decompressor), and the
// library never opens anything itself.
//
// Subset provided, with the microtar names:
// - Reading: mtar_init, mtar_read_header, mtar_read_data, mtar_next, mtar_rewind, mtar_close,
//   mtar_strerror. Reading goes forward only: records are skipped by seeking forward past their
//   data, and the only backward seek is mtar_rewind's seek to 0, so a stream that can only
//   decode forward serves as well as a file.
// - Writing: mtar_write_file_header, mtar_write_dir_header, mtar_write_data, mtar_end_data
//   (pads the file's data to the record size), mtar_finalize (the two zero records that end an
//   archive). Headers are written in the V7 layout (no "ustar" magic), mode 0664 for files and
//   0775 for folders, owner 0 and time 0; names must be shorter than 100 bytes.
// - Formats read: V7, POSIX ustar (the prefix field is joined to the name with "/") and GNU
//   tar. Type '\0' is read as a regular file. GNU long-name and long-link records ('L', 'K')
//   and pax extended headers ('x', 'g') are reported with their own types, so the caller can
//   refuse them; their data is not interpreted. Both the unsigned and the signed header checksum
//   are accepted; numbers are octal, or GNU base-256 for the size.
// - Not provided: mtar_open over stdio files, mtar_find, mtar_seek, sparse files, archives of
//   4 GiB or more (positions are 32-bit).
//
// Names and link names are copied with their bounds; a header whose size field cannot be read
// is refused (MTAR_EBADHEADER). After a read error the archive keeps reporting it until
// mtar_rewind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,  // the end of the archive
    MTAR_ENOTFOUND = -8,
    MTAR_EBADHEADER = -9,     // a header field that cannot be read
    MTAR_ENAMETOOLONG = -10,  // a name that does not fit a header on writing
    MTAR_EDATASIZE = -11,     // data written differs from the size in the file's header
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
    MTAR_TGNU_LONGNAME = 'L',
    MTAR_TGNU_LONGLINK = 'K',
    MTAR_TPAX_HEADER = 'x',
    MTAR_TPAX_GLOBAL = 'g',
};

enum {
    MTAR_RECORD_SIZE = 512,
    MTAR_NAME_FIELD_SIZE = 100,
    // A ustar name: the 155-byte prefix, "/" and the 100-byte name, with the closing zero.
    MTAR_NAME_SIZE = 155 + 1 + 100 + 1,
    MTAR_LINKNAME_SIZE = 100 + 1,
};

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;  // MTAR_T*; '\0' is reported as MTAR_TREG
    char name[MTAR_NAME_SIZE];
    char linkname[MTAR_LINKNAME_SIZE];
} mtar_header_t;

typedef struct mtar_t mtar_t;

// The operations over the archive's medium. read and write move exactly `size` bytes and
// return `size`, or a negative code (MTAR_EREADFAIL, MTAR_EWRITEFAIL) when they cannot; seek
// goes to an absolute position and returns 0 or MTAR_ESEEKFAIL; close returns 0 or a code.
// An archive that is only read needs no write, one that is only written no read or seek.
typedef struct {
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, unsigned pos);
    int (*close)(mtar_t* tar);
} mtar_ops_t;

typedef enum {
    MTAR_STATE_NEXT_HEADER,  // the next header is at `pos`
    MTAR_STATE_HEADER,       // `header` is the current record's
    MTAR_STATE_END,          // the end record was read
    MTAR_STATE_ERROR,        // `error` until a rewind
} mtar_state_t;

struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;  // the caller's, for the operations
    unsigned pos;  // bytes read or written so far
    mtar_state_t state;
    int error;
    // Reading: data bytes of the current record not yet read, then its padding. Writing: data
    // bytes the current file's header announced and not yet written, then the padding due.
    unsigned remaining_data;
    unsigned remaining_padding;
    mtar_header_t header;
};

// Sets the archive up over the stream at its position 0.
void mtar_init(mtar_t* tar, const mtar_ops_t* ops, void* stream);
// Calls the close operation; its result.
int mtar_close(mtar_t* tar);
// Seeks the stream to 0 and starts over with the first record.
int mtar_rewind(mtar_t* tar);
const char* mtar_strerror(int err);

// The current record's header, read from the stream the first time it is asked for.
// MTAR_ENULLRECORD at the end of the archive.
int mtar_read_header(mtar_t* tar, mtar_header_t* header);
// Reads up to `size` bytes of the current record's data: the count read, 0 when the data has
// all been read, or a negative code.
int mtar_read_data(mtar_t* tar, void* data, unsigned size);
// Moves to the next record, past what is left of the current record's data.
int mtar_next(mtar_t* tar);

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
// Writes file data; more than the header announced is refused (MTAR_EDATASIZE).
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
// Pads the current file's data to the record size; MTAR_EDATASIZE when less data was written
// than its header announced.
int mtar_end_data(mtar_t* tar);
// Ends the current file (as mtar_end_data) and writes the two zero records.
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
