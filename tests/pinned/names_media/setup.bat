@.\first\stub_installer.exe --log installers.log --tag setup0
