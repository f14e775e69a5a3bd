"""DLLs planted beside the installer, with Wine told to prefer them: the
stub loads none of them."""
import os
import shutil
import subprocess

import fixtures
import suite
from stubcase import StubCase, names_of
from quendra_wine.session import DLL_OVERRIDES, WINE64


class DllPlantingTest(StubCase):
    """DLLs planted in the installer's folder under the names that the stub
    and the system on its behalf load after the start, with Wine told to
    prefer them to its own: none is loaded, and the run completes. (The
    static imports are KnownDLLs, which Windows never takes from there.)"""

    PLANTED = ('comctl32', 'uxtheme')
    RECORD = 'C:\\quendra-planted.txt'

    def loaded_plants(self):
        path = self.session.linux(self.RECORD)
        if not os.path.exists(path):
            return []
        with open(path, encoding='latin-1') as record:
            return sorted({line.strip().rsplit('\\', 1)[-1].lower() for line in record if line.strip()})

    def test_planted_dlls_are_not_loaded(self):
        session, options = self.session, suite.OPTIONS
        download = os.path.join(session.work_dir, 'download')
        os.makedirs(download, exist_ok=True)
        for name in self.PLANTED:
            shutil.copy(options.planted_dll, os.path.join(download, name + '.dll'))
        control = shutil.copy(options.dll_control, download)
        env = dict(session.env, WINEDLLOVERRIDES='%s;%s=n,b' % (DLL_OVERRIDES, ','.join(self.PLANTED)))
        expected = sorted(name + '.dll' for name in self.PLANTED)

        # The plants work: a program beside them that loads those names gets them.
        if os.path.exists(session.linux(self.RECORD)):
            os.remove(session.linux(self.RECORD))
        subprocess.run([WINE64, control] + expected, env=env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(self.loaded_plants(), expected)
        os.remove(session.linux(self.RECORD))

        built = fixtures.packed(fixtures.small_entries())
        run = self.run_stub('planted', built.payload, folder=download, env=env)
        self.assertEqual(self.loaded_plants(), [])
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.folder_names(), names_of(built.entries))
        self.assertFilesAsPackaged([e for e in built.entries if e.name != b'probe.exe'])
        self.assertShortcutsTo(run, session.folder_windows + fixtures.LAUNCH)
        self.assertLaunched(run, session.folder_windows + fixtures.LAUNCH)
        suite.figure('planted beside the installer and preferred by Wine: %s; loaded by the control '
                     'program: all; by the stub: none' % ', '.join(expected))
