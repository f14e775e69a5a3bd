"""What launchName decides: the launch and the shortcuts' target."""
import fixtures
import suite
from stubcase import StubCase, names_of


class LaunchNameTest(StubCase):
    """What launchName decides: the launch and the shortcuts' target."""

    def test_launch_names(self):
        session = self.session
        cases = [
            # name, launchName, launched path (None: nothing), shortcut target, builder
            ('empty', '', None, '', fixtures.packed),
            # Hand-built: the packer stores the entry's own spelling of the name.
            ('other-case', 'PROBE.EXE', 'PROBE.EXE', 'PROBE.EXE', fixtures.hand_built),
            # Hand-built: the packer refuses a launch name that names no file.
            ('unsafe', '..\\probe.exe', None, '', fixtures.hand_built),
        ]
        for name, launch, launched, target, build in cases:
            with self.subTest(case=name):
                built = build(fixtures.small_entries(), launch)
                run = self.run_stub('launch-' + name, built.payload)
                self.assertEqual(self.folder_names(), names_of(built.entries))
                self.assertFilesAsPackaged([e for e in built.entries if e.name != b'probe.exe'])
                self.assertEqual(run.boxes, [])
                links = self.shortcuts_read(run)
                for shortcut in session.SHORTCUTS:
                    got = links[shortcut]['target'].rstrip('\\')
                    self.assertEqual(got, (session.folder_windows + target).rstrip('\\'))
                if launched is None:
                    self.assertNothingLaunched(run)
                else:
                    record = self.assertLaunched(run, session.folder_windows + launched)
                    suite.figure('launch name %r started %s' % (launch, record['path']))
                suite.figure('launch name %r: shortcut target %r'
                             % (launch, links[session.SHORTCUTS[0]]['target']))
