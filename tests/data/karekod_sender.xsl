<?xml version="1.0" encoding="UTF-8"?>
<!-- A sender's stylesheet in the common karekod convention, written for the tests: the karekod's JSON
     text in a hidden element "qrvalue", an empty element "qrcode" for it, and a script that would
     draw one into the other (a QR library is not included: nothing is run). -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:inv="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
    xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
    xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"
    exclude-result-prefixes="inv cac cbc">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/inv:Invoice">
    <html>
      <head>
        <title>Gönderenin sayfası</title>
        <script type="text/javascript">var QRCode = function (element) { this.makeCode = function (text) { document.title = 'ran'; }; };</script>
      </head>
      <body>
        <table width="100%"><tr>
          <td><h1>GÖNDEREN A.Ş.</h1><p>Fatura No: <xsl:value-of select="cbc:ID"/></p></td>
          <td align="right">
            <div id="qrcode"></div>
            <div id="qrvalue" style="display:none">
              {
                "vkntckn": "<xsl:value-of select="cac:AccountingSupplierParty/cac:Party/cac:PartyIdentification/cbc:ID[@schemeID='VKN' or @schemeID='TCKN']"/>",
                "avkntckn": "<xsl:value-of select="cac:AccountingCustomerParty/cac:Party/cac:PartyIdentification/cbc:ID[@schemeID='VKN' or @schemeID='TCKN']"/>",
                "senaryo": "<xsl:value-of select="cbc:ProfileID"/>",
                "tip": "<xsl:value-of select="cbc:InvoiceTypeCode"/>",
                "tarih": "<xsl:value-of select="cbc:IssueDate"/>",
                "no": "<xsl:value-of select="cbc:ID"/>",
                "ettn": "<xsl:value-of select="cbc:UUID"/>",
                "parabirimi": "<xsl:value-of select="cbc:DocumentCurrencyCode"/>",
                "odenecek": "<xsl:value-of select="cac:LegalMonetaryTotal/cbc:PayableAmount"/>"
              }
            </div>
            <script type="text/javascript">new QRCode(document.getElementById("qrcode")).makeCode(JSON.stringify(JSON.parse(document.getElementById("qrvalue").innerHTML)));</script>
          </td>
        </tr></table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
