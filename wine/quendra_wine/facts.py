"""The stub's ids, names, pace and catalogue texts, from the one file the
build prints them into from the stub's own headers (stub/resources/stub_ids.h
and messages.h): stub-facts.txt, one NAME='value' line each, a text quoted as
the shell takes it. The file is $QUENDRA_STUB_FACTS; else the one staged
beside this package (share/quendra/wine/stub-facts.txt, installed or in a
build); else, for the source tree's scripts, the one of the build that
tools/build-all.sh makes ($QUENDRA_BUILD_DIR, else build/)."""
import os
import shlex

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(HERE)


def facts_path():
    if os.environ.get('QUENDRA_STUB_FACTS'):
        return os.environ['QUENDRA_STUB_FACTS']
    build = os.environ.get('QUENDRA_BUILD_DIR') or os.path.join(ROOT, 'build')
    for candidate in (os.path.join(HERE, 'stub-facts.txt'),
                      os.path.join(build, 'native', 'share', 'quendra', 'wine', 'stub-facts.txt')):
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError("the stub's facts (stub-facts.txt) are not built yet: run bash tools/build-all.sh")


def read_facts(path):
    values = {}
    with open(path, encoding='latin-1') as facts:
        for line in facts:
            name, equals, value = line.rstrip('\n').partition('=')
            if not equals:
                raise ValueError('%s: not a NAME=value line: %r' % (path, line))
            text = shlex.split(value)[0] if value.startswith("'") else value
            values[name] = int(text) if text.isdigit() and not value.startswith("'") else text
    return values


IDS = read_facts(facts_path())
MESSAGES = {int(name[len('QUENDRA_MESSAGE_'):]): text for name, text in IDS.items()
            if name.startswith('QUENDRA_MESSAGE_')}

TITLE = IDS['QUENDRA_WINDOW_TITLE']
FOLDER_NAME = IDS['QUENDRA_FOLDER_NAME']
SHORTCUT_NAME = IDS['QUENDRA_SHORTCUT_NAME']
JOURNAL_NAME = IDS['QUENDRA_JOURNAL_NAME']
POLL_MS = IDS['QUENDRA_CANCEL_POLL_MS']
PAYLOAD_TYPE = IDS['QUENDRA_PAYLOAD_TYPE']
PAYLOAD_ID = IDS['QUENDRA_PAYLOAD_ID']
PAYLOAD_LANGUAGE = IDS['QUENDRA_PAYLOAD_LANGUAGE']
DIALOG_ID = IDS['QUENDRA_DIALOG_ID']
FILE_BAR = IDS['QUENDRA_FILE_BAR']
FILE_LABEL = IDS['QUENDRA_FILE_PERCENT_LABEL']
STATUS_LINE = IDS['QUENDRA_STATUS_LINE']
STEP_BAR = IDS['QUENDRA_STEP_BAR']
STEP_LABEL = IDS['QUENDRA_STEP_PERCENT_LABEL']
