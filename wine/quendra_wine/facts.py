"""The stub's ids, names, pace and catalogue texts, from the one file the
build prints them into from the stub's own headers (stub/resources/stub_ids.h
and messages.h): stub-facts.txt, one NAME='value' line each, a text quoted as
the shell takes it. The file is $QUENDRA_STUB_FACTS, else the one staged
beside this package (share/quendra/wine/stub-facts.txt, installed or in a
build tree); a script of the source tree names its build's with use_build.
Nothing is guessed: a source tree's build/ may be another tree's, or stale.

The facts are read when one is first asked for (IDS, MESSAGES, TITLE, ...),
not on import: a missing or damaged file is an error of that moment
(FactsMissing), which smoke reports as one."""
import os
import shlex

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class FactsMissing(Exception):
    """The facts file is missing or not one the build printed."""


def facts_path():
    if os.environ.get('QUENDRA_STUB_FACTS'):
        return os.environ['QUENDRA_STUB_FACTS']
    staged = os.path.join(HERE, 'stub-facts.txt')
    if os.path.isfile(staged):
        return staged
    raise FactsMissing("the stub's facts (stub-facts.txt) are not beside %s: set QUENDRA_STUB_FACTS to a native "
                       "build's share/quendra/wine/stub-facts.txt" % HERE)


def build_facts(native_tree):
    """Where a native build tree keeps the facts it printed."""
    return os.path.join(os.path.abspath(native_tree), 'share', 'quendra', 'wine', 'stub-facts.txt')


def use_build(native_tree):
    """The facts of `native_tree`, unless QUENDRA_STUB_FACTS names some already."""
    os.environ.setdefault('QUENDRA_STUB_FACTS', build_facts(native_tree))


def use_packer(packer):
    """The facts beside a quendra-pack, in a native tree (packer/quendra-pack)
    or installed (bin/quendra-pack): ../share/quendra/wine/ from its folder."""
    use_build(os.path.dirname(os.path.dirname(os.path.abspath(packer))))


def read_facts(path):
    values = {}
    try:
        with open(path, encoding='latin-1') as facts:
            for line in facts:
                name, equals, value = line.rstrip('\n').partition('=')
                if not equals:
                    raise FactsMissing('%s: not a NAME=value line: %r' % (path, line))
                text = shlex.split(value)[0] if value.startswith("'") else value
                values[name] = int(text) if text.isdigit() and not value.startswith("'") else text
    except OSError as error:
        raise FactsMissing("%s: the stub's facts cannot be read: %s" % (path, error.strerror)) from error
    except ValueError as error:  # shlex: an unterminated quote
        raise FactsMissing('%s: not a facts file the build printed: %s' % (path, error)) from error
    return values


NAMES = {
    'TITLE': 'QUENDRA_WINDOW_TITLE',
    'FOLDER_NAME': 'QUENDRA_FOLDER_NAME',
    'SHORTCUT_NAME': 'QUENDRA_SHORTCUT_NAME',
    'JOURNAL_NAME': 'QUENDRA_JOURNAL_NAME',
    'POLL_MS': 'QUENDRA_CANCEL_POLL_MS',
    'PAYLOAD_TYPE': 'QUENDRA_PAYLOAD_TYPE',
    'PAYLOAD_ID': 'QUENDRA_PAYLOAD_ID',
    'PAYLOAD_LANGUAGE': 'QUENDRA_PAYLOAD_LANGUAGE',
    'DIALOG_ID': 'QUENDRA_DIALOG_ID',
    'FILE_BAR': 'QUENDRA_FILE_BAR',
    'FILE_LABEL': 'QUENDRA_FILE_PERCENT_LABEL',
    'STATUS_LINE': 'QUENDRA_STATUS_LINE',
    'STEP_BAR': 'QUENDRA_STEP_BAR',
    'STEP_LABEL': 'QUENDRA_STEP_PERCENT_LABEL',
}
_loaded = {}


def ids():
    """Every fact by its name in the headers, read once."""
    if 'IDS' not in _loaded:
        values = read_facts(facts_path())
        missing = [name for name in NAMES.values() if name not in values]
        if missing:
            raise FactsMissing('%s: not a facts file the build printed (no %s)' % (facts_path(), missing[0]))
        _loaded['IDS'] = values
    return _loaded['IDS']


def __getattr__(name):
    if name == 'IDS':
        return ids()
    if name == 'MESSAGES':
        return {int(key[len('QUENDRA_MESSAGE_'):]): text for key, text in ids().items()
                if key.startswith('QUENDRA_MESSAGE_')}
    if name in NAMES:
        return ids()[NAMES[name]]
    raise AttributeError(name)
