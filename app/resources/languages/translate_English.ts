<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Setting</source>
        <translation>&amp;Setting</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Malfunction</translation>
    </message>
    <message>
        <source>Powered by</source>
        <translation>Powered by</translation>
    </message>
    <message>
        <source>Scanora</source>
        <translation>Scanora</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>Set Language</source>
        <translation>Set Language</translation>
    </message>
    <message>
        <source>Tagged</source>
        <translation>Tagged</translation>
    </message>
    <message>
        <source>Visualizer</source>
        <translation>Visualizer</translation>
    </message>
    <message>
        <source>Solvane</source>
        <translation>Solvane</translation>
    </message>
</context>
<context>
    <name>DashboardFrame</name>
    <message>
        <source>+ ADD NEW</source>
        <translation>+ ADD NEW</translation>
    </message>
    <message>
        <source>+ ADD NEW SENSOR MANUALLY</source>
        <translation>+ ADD NEW SENSOR MANUALLY</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Adding a new sensor</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>Display all sensors</source>
        <translation>Display all sensors</translation>
    </message>
    <message>
        <source>Enter an IP Address</source>
        <translation>Enter an IP Address</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Labeled</source>
        <translation>Labeled</translation>
    </message>
    <message>
        <source>Malfunctioning</source>
        <translation>Malfunctioning</translation>
    </message>
    <message>
        <source>NO SENSORS FOUND</source>
        <translation>NO SENSORS FOUND</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Please check sensor connections, ensure you are searching the correct network and try again.</source>
        <translation>Please check sensor connections, ensure you are searching the correct network and try again.</translation>
    </message>
    <message>
        <source>Search network</source>
        <translation>Search network</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <translation>Searching network...</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <comment>set the text</comment>
        <translation>Searching network...</translation>
    </message>
    <message>
        <source>Searching network....</source>
        <translation>Searching network....</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>Stop Searching</source>
        <translation>Stop Searching</translation>
    </message>
    <message>
        <source>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</source>
        <translation>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Search network</source>
        <comment>set the text</comment>
        <translation>Search network</translation>
    </message>
    <message>
        <source>Search again</source>
        <translation>Search again</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Sensor</translation>
    </message>
</context>
<context>
    <name>SensorStatusDetailFrame</name>
    <message>
        <source>37 C</source>
        <translation>37 C</translation>
    </message>
    <message>
        <source>45 C</source>
        <translation>45 C</translation>
    </message>
    <message>
        <source>65 C</source>
        <translation>65 C</translation>
    </message>
    <message>
        <source>&lt;b&gt;Installed:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Installed:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Last Connected #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Last Connected #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Manufacted:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Manufacted:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Serial #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>APD TEMP:</source>
        <translation>APD TEMP:</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>LASER TEMP:</source>
        <translation>LASER TEMP:</translation>
    </message>
    <message>
        <source>MODEL: Fjord</source>
        <translation>MODEL: Fjord</translation>
    </message>
    <message>
        <source>NO RETURN:</source>
        <translation>NO RETURN:</translation>
    </message>
    <message>
        <source>TURRET SPEED:</source>
        <translation>TURRET SPEED:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Too high</source>
        <translation>Too high</translation>
    </message>
    <message>
        <source>ZYNC TEMP:</source>
        <translation>ZYNC TEMP:</translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address:&lt;/b&gt; </source>
        <translation>&lt;b&gt;MAC Address:&lt;/b&gt; </translation>
    </message>
</context>
<context>
    <name>SensorStatusFrame</name>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>CONNECT</source>
        <translation>CONNECT</translation>
    </message>
    <message>
        <source>DISCONNECT</source>
        <translation>DISCONNECT</translation>
    </message>
    <message>
        <source>Last seen: &lt;b&gt;</source>
        <translation>Last seen: &lt;b&gt;</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
</context>
<context>
    <name>VisualizeFrame</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
</context>
</TS>
