"""What the test modules of one run of the suite share: its options, a work
directory of its own, one Wine session (started by the first test class
that needs it, ended by the runner), the packer, and the figures printed at
the end."""
import os
import shutil
import tempfile

from package import Packer
from quendra_wine.session import WineSession

OPTIONS = None
FIGURES = []
_work_dir = None
_session = None
_session_failed = False
_packer = None


def configure(options):
    global OPTIONS
    OPTIONS = options


def figure(text):
    FIGURES.append(text)


def sample(cases):
    """The cases of a table to run: under emulation, where a run takes a
    minute, the first only."""
    return list(cases)[:1] if OPTIONS.emulated else cases


def work_dir():
    """A directory of this run's own: another run may share the build directory."""
    global _work_dir
    if _work_dir is None:
        parent = os.path.join(OPTIONS.build_dir, 'e2e-work')
        os.makedirs(parent, exist_ok=True)
        _work_dir = tempfile.mkdtemp(prefix='run-', dir=parent)
    return _work_dir


def made_work_dir():
    """The work directory if one was made, else None."""
    return _work_dir


def session():
    """The run's Wine session, started on the first call."""
    global _session, _session_failed
    if _session_failed:
        raise RuntimeError('the Wine session did not start (see the first error)')
    if _session is None:
        _session = WineSession(work_dir())
        try:
            _session.start()
        except BaseException:
            _session_failed = True
            raise
        figure('Wine prefix made in %.1f s' % _session.boot_seconds)
    return _session


def started_session():
    """The session if one was started, else None."""
    return _session


def close():
    """Ends the session and removes its prefix."""
    if _session is not None:
        _session.close()
        shutil.rmtree(_session.prefix, ignore_errors=True)


def packer():
    global _packer
    if _packer is None:
        _packer = Packer(OPTIONS.pack, work_dir())
    return _packer
