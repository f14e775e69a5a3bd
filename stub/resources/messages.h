/* The message catalogue: every text the stub shows but its title and the
   percentages. The one source of the texts: the string table resource and the
   native build both expand this list. Plain C preprocessor only, as the
   resource compiler reads it too. */
#ifndef QUENDRA_MESSAGES_H
#define QUENDRA_MESSAGES_H

#define QUENDRA_MESSAGES(X) \
    X(1, "Fail to start self-extract program!") \
    X(2, "Fail to create temporary data file, extracting process aborted!") \
    X(3, "Fail to extract the data, extracting process aborted!") \
    X(4, "Fail to decompress the data, extracting process aborted!") \
    X(5, "No data in the decompressed data file, extracting process aborted!") \
    X(6, "Fail to read temporary data file, updating extracting aborted!") \
    X(7, "No file require to extract, process aborted!") \
    X(8, "Writing data error, extracting process aborted!") \
    X(9, "Invalid data file size, extracting process aborted!") \
    X(10, "Fail to create data file, extracting process aborted!") \
    X(12, "Preparing data file...") \
    X(13, "Extracting file information...") \
    X(14, "Decompress merge data file...") \
    X(15, "Initialize file information...") \
    X(16, "Extracting file information...") \
    X(18, "Update completed.") \
    X(19, "Rollback the updated file...") \
    X(21, "Fail to create temporary folder, extracting process aborted!") \
    X(22, "Not enough memory, extracting process aborted!") \
    X(23, "Unexpected error, extracting process aborted!") \
    X(24, "Waiting for another installation to finish...") \
    X(25, "An earlier extracting could not be undone; its record is kept in:") \
    X(26, "Another file has the extracting record's name:")

#endif
