# The window toolkit: value syntax, skin sources and names, the builder on the real skin and on
# small skins, notifications, controls, windows, the message loop and pictures. The programs
# carry the updater's resources, so they find the real skin package as the updater does.
updater_gtest(ui_toolkit_tests
  SOURCES SkinValuesTest.cpp SkinSourceTest.cpp SkinBuilderTest.cpp ToolkitTest.cpp
          GdiplusEnvironment.cpp
  LIBS uilib updater_resources test_zipbuilder test_window_probe
  LABELS ui)
