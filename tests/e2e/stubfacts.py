"""The stub's ids, names and texts, read from the C headers it is built from:
resources/stub_ids.h (one `#define NAME value` a line) and
resources/messages.h (the `X(id, "text")` lines of QUENDRA_MESSAGES)."""
import os
import re

RESOURCES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                         'resources')

DEFINE = re.compile(r'^\s*#define\s+(?P<name>\w+)\s+(?P<value>\S.*?)\s*$')
C_STRING = re.compile(r'"(?P<body>(?:[^"\\]|\\.)*)"')
MESSAGE = re.compile(r'\bX\(\s*(?P<id>\d+)\s*,\s*(?P<text>"(?:[^"\\]|\\.)*")\s*\)')
TRAILING_COMMENT = re.compile(r'\s*(?:/\*.*?\*/|//.*)$')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', "'": "'"}


def c_string(literal):
    body = C_STRING.fullmatch(literal)
    if not body:
        raise ValueError('not a plain C string: %s' % literal)
    return re.sub(r'\\(.)', lambda m: ESCAPES[m.group(1)], body['body'])


def c_value(text):
    """A string literal as str, a decimal or hexadecimal number as int."""
    if text.startswith('"'):
        return c_string(text)
    return int(text, 0)


def read_defines(path):
    values = {}
    with open(path, encoding='latin-1') as header:
        for line in header:
            found = DEFINE.match(line)
            if found:
                value = TRAILING_COMMENT.sub('', found['value'])
                if value:
                    values[found['name']] = c_value(value)
    return values


def read_messages(path):
    with open(path, encoding='latin-1') as header:
        text = header.read()
    messages = {}
    for found in MESSAGE.finditer(text):
        number = int(found['id'])
        if number in messages:
            raise ValueError('%s: message %d twice' % (path, number))
        messages[number] = c_string(found['text'])
    if not messages:
        raise ValueError('%s: no X(id, "text") lines' % path)
    return messages


IDS = read_defines(os.path.join(RESOURCES, 'stub_ids.h'))
MESSAGES = read_messages(os.path.join(RESOURCES, 'messages.h'))

TITLE = IDS['QUENDRA_WINDOW_TITLE']
FOLDER_NAME = IDS['QUENDRA_FOLDER_NAME']
SHORTCUT_NAME = IDS['QUENDRA_SHORTCUT_NAME']
JOURNAL_NAME = IDS['QUENDRA_JOURNAL_NAME']
PAYLOAD_TYPE = IDS['QUENDRA_PAYLOAD_TYPE']
PAYLOAD_ID = IDS['QUENDRA_PAYLOAD_ID']
PAYLOAD_LANGUAGE = IDS['QUENDRA_PAYLOAD_LANGUAGE']
DIALOG_ID = IDS['QUENDRA_DIALOG_ID']
FILE_BAR = IDS['QUENDRA_FILE_BAR']
FILE_LABEL = IDS['QUENDRA_FILE_PERCENT_LABEL']
STATUS_LINE = IDS['QUENDRA_STATUS_LINE']
STEP_BAR = IDS['QUENDRA_STEP_BAR']
STEP_LABEL = IDS['QUENDRA_STEP_PERCENT_LABEL']
